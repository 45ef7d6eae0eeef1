import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore, dialogFocus, TOAST_MS } from '../src/store';
import { FakeBridge, flush, tool } from './fixtures';
import type { ToolView } from '../src/types';
import { cardAction } from '../src/state/tool';
import { taskControls } from '../src/logic/downloads';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(handlers: Record<string, (...a: any[]) => unknown> = {}, tools: ToolView[] = [tool()]) {
  const bridge = new FakeBridge({ GetTools: () => tools, GetCategories: () => [], ...handlers });
  const store = createStore(bridge);
  return { bridge, store, state: store.state };
}

const toastOf = (s: { toast: { text: string; kind: string } | null }) => (s.toast ? [s.toast.text, s.toast.kind] : null);

describe('start-up', () => {
  it('loads data first, then subscribes, in order', async () => {
    const { bridge, store, state } = setup({
      GetConfig: () => ({ theme: 'light', compactUi: true }),
      AppInfo: () => ({ version: '1.1.3' }),
      AppUpdaterState: () => ({ state: 'available', latest: '2.0' }),
    });
    await store.start();
    expect(bridge.names()).toEqual(['GetTools', 'GetCategories', 'GetConfig', 'AppInfo', 'AppUpdaterState']);
    expect(bridge.subscribed).toEqual([
      'app:update',
      'tool:progress',
      'tool:changed',
      'ui:changed',
      'ui:notice',
      'catalog:synced',
      'catalog:updated',
      'tool:autoupdate',
    ]);
    expect(state.tools).toHaveLength(1);
    expect(store.theme.value).toBe('light');
    expect(store.compact.value).toBe(true);
    expect(state.info.version).toBe('1.1.3');
    expect(state.update.latest).toBe('2.0');
    expect(store.showBanner.value).toBe(true);
  });

  it('works with only the tool operations registered: defaults and no toast', async () => {
    const { store, state } = setup();
    await store.start();
    expect(state.settings).toEqual({});
    expect(store.theme.value).toBe('dark');
    expect(store.density.value).toBe('comfy');
    expect(store.noAnim.value).toBe(false);
    expect(state.update.state).toBe('idle');
    expect(state.toast).toBeNull();
  });

  it('a failed GetTools keeps the list and says so; a failed GetCategories empties the categories', async () => {
    let fail = false;
    const { store, state } = setup({
      GetTools: () => {
        if (fail) throw '坏了';
        return [tool()];
      },
      GetCategories: () => {
        if (fail) throw 'x';
        return [{ ID: 'image', Name: '图片处理', Icon: 'image' }];
      },
    });
    await store.reloadTools();
    fail = true;
    await store.reloadTools();
    expect(state.tools).toHaveLength(1);
    expect(state.categories).toEqual([]);
    expect(toastOf(state)).toEqual(['读取工具列表失败', 'err']);
  });

  it('null results give empty lists and records', async () => {
    const { store, state } = setup({ GetTools: () => null, GetCategories: () => null, GetConfig: () => null, AppInfo: () => null });
    await store.reloadTools();
    await store.reloadSettings();
    expect(state.tools).toEqual([]);
    expect(state.categories).toEqual([]);
    expect(state.settings).toEqual({});
    expect(state.info).toEqual({});
  });
});

describe('theme', () => {
  it.each([
    [{}, false, 'dark', 'comfy', false],
    [{ theme: 'light', density: 'compact', animations: false }, false, 'light', 'compact', true],
    [{ theme: 'system' }, true, 'light', 'comfy', false],
    [{ theme: 'system' }, false, 'dark', 'comfy', false],
    [{ theme: 'odd', density: 'odd', animations: true }, true, 'dark', 'comfy', false],
  ])('%j (system light %s) → %s %s no-anim %s', async (cfg, light, theme, density, noAnim) => {
    const bridge = new FakeBridge({ GetConfig: () => cfg });
    const store = createStore(bridge, { prefersLight: () => light });
    await store.reloadSettings();
    expect([store.theme.value, store.density.value, store.noAnim.value]).toEqual([theme, density, noAnim]);
  });

  it('follows a change of the system preference when set to system', async () => {
    const bridge = new FakeBridge({ GetConfig: () => ({ theme: 'system' }) });
    const store = createStore(bridge, { prefersLight: () => false });
    await store.reloadSettings();
    store.setPrefersLight(true);
    expect(store.theme.value).toBe('light');
  });
});

describe('toast', () => {
  it('each toast has its own 2.6 s timer, and any timer clears the line', () => {
    const { store, state } = setup();
    store.showToast('one', 'ok');
    vi.advanceTimersByTime(2000);
    store.showToast('two', 'err');
    vi.advanceTimersByTime(599);
    expect(toastOf(state)).toEqual(['two', 'err']);
    vi.advanceTimersByTime(1);
    expect(state.toast).toBeNull();
  });
  it('clears after exactly 2.6 s', () => {
    const { store, state } = setup();
    store.showToast('x');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(state.toast).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(state.toast).toBeNull();
  });
});

describe('progress events', () => {
  it('merges known reports and ignores the rest', async () => {
    const { bridge, store, state } = setup();
    await store.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 10, total: 100 });
    bridge.emit('tool:progress', { toolId: 'png', percent: 20 });
    bridge.emit('tool:progress', { toolId: 'png', phase: 'paused', percent: 99 });
    bridge.emit('tool:progress', { phase: 'downloading' });
    bridge.emit('tool:progress', null);
    expect(state.progress).toEqual({ png: { toolId: 'png', phase: 'downloading', percent: 20, total: 100 } });
    expect(store.downloadCount.value).toBe(1);
  });

  it.each([
    ['error toasts id and message', { toolId: 'png', phase: 'error', message: '校验失败' }, ['png：校验失败', 'err'], false],
    ['installed toasts ready to use and reloads', { toolId: 'png', phase: 'installed' }, ['安装完成，可以使用了', 'ok'], true],
    ['automatic update names the tool', { toolId: 'png', phase: 'installed', auto: true }, ['PNG 看图器 已自动更新完成', 'ok'], true],
    ['automatic update of an unlisted tool names the id', { toolId: 'gone', phase: 'installed', auto: true }, ['gone 已自动更新完成', 'ok'], true],
  ])('%s', async (_name, report, toast, reloads) => {
    const { bridge, store, state } = setup();
    await store.start();
    bridge.calls = [];
    bridge.emit('tool:progress', report);
    await flush();
    expect(toastOf(state)).toEqual(toast);
    expect(bridge.names().includes('GetTools')).toBe(reloads);
  });

  it('the auto flag of an earlier report still names the tool on installed', async () => {
    const { bridge, store, state } = setup();
    await store.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', auto: true });
    bridge.emit('tool:progress', { toolId: 'png', phase: 'installed' });
    expect(toastOf(state)).toEqual(['PNG 看图器 已自动更新完成', 'ok']);
  });
});

describe('other events', () => {
  it.each([
    ['catalog:synced', { ok: false, message: '网络不通' }, ['内容更新失败：网络不通', 'err']],
    ['catalog:synced', { ok: false, message: '' }, ['内容更新失败：请稍后重试', 'err']],
    ['catalog:synced', { ok: true, message: 'fine' }, null],
    ['catalog:updated', { message: '已更新 3 个工具' }, ['已更新 3 个工具', 'ok']],
    ['catalog:updated', {}, ['工具内容已更新', 'ok']],
    ['tool:autoupdate', { count: 2 }, ['检测到 2 个工具需要更新，正在自动更新…', 'ok']],
    ['tool:autoupdate', { count: 0 }, null],
  ])('%s %j', async (event, payload, toast) => {
    const { bridge, store, state } = setup({ GetConfig: () => ({}) });
    await store.start();
    bridge.calls = [];
    bridge.emit(event, payload);
    await flush();
    expect(toastOf(state)).toEqual(toast);
    if (event.startsWith('catalog:')) expect(bridge.names()).toEqual(['GetTools', 'GetCategories', 'GetConfig', 'AppInfo']);
  });

  it('tool:changed reloads tools, ui:changed reloads settings', async () => {
    let compact = false;
    const { bridge, store } = setup({ GetConfig: () => ({ compactUi: compact }) });
    await store.start();
    compact = true;
    bridge.calls = [];
    bridge.emit('ui:changed', { compactUi: true });
    bridge.emit('tool:changed', null);
    await flush();
    expect(store.compact.value).toBe(true);
    expect(bridge.names().sort()).toEqual(['AppInfo', 'GetCategories', 'GetConfig', 'GetTools']);
  });
});

describe('tool actions', () => {
  it('an install refused at once stays queued, cancels, and clears as finished', async () => {
    const { bridge, store, state } = setup({ InstallTool: () => { throw '工具缺少 SHA-256'; }, CancelInstall: () => true });
    await store.reloadTools();
    store.act('install', state.tools[0]);
    await flush();
    expect(toastOf(state)).toEqual(['下载失败：工具缺少 SHA-256', 'err']);
    expect(state.progress.png.phase).toBe('queue');
    expect(state.progress.png.total).toBe(1024);
    store.act('cancel', state.tools[0]);
    expect(state.progress.png).toMatchObject({ phase: 'canceled', message: '已取消', total: 1024 });
    expect(bridge.names()).toContain('CancelInstall');
    store.act('cleardone');
    expect(state.progress).toEqual({});
  });

  it('launch reloads tools 400 ms after success; failure toasts', async () => {
    let fail = false;
    const { bridge, store, state } = setup({ LaunchTool: () => { if (fail) throw '找不到程序'; } });
    await store.reloadTools();
    bridge.calls = [];
    await store.act('launch', state.tools[0]);
    vi.advanceTimersByTime(399);
    expect(bridge.names()).toEqual(['LaunchTool']);
    vi.advanceTimersByTime(1);
    expect(bridge.names()).toEqual(['LaunchTool', 'GetTools']);
    fail = true;
    await store.act('launch', state.tools[0]);
    expect(toastOf(state)).toEqual(['启动失败：找不到程序', 'err']);
  });

  it.each([
    ['kill succeeds: reload', { KillTool: () => null }, 'kill', ['KillTool', 'GetTools', 'GetCategories'], null],
    ['kill fails silently, no reload', { KillTool: () => { throw 'x'; } }, 'kill', ['KillTool'], null],
    ['clear program', { ClearToolProgram: () => null }, 'clearprog', ['ClearToolProgram', 'GetTools', 'GetCategories'], ['已清除程序位置记录', 'ok']],
    ['clear program fails', { ClearToolProgram: () => { throw '没有记录'; } }, 'clearprog', ['ClearToolProgram', 'GetTools', 'GetCategories'], ['清除失败：没有记录', 'err']],
    ['pick ok with message', { PickToolProgram: () => ({ ok: true, message: '好' }) }, 'pick', ['PickToolProgram', 'GetTools', 'GetCategories'], ['好', 'ok']],
    ['pick ok without message', { PickToolProgram: () => ({ ok: true }) }, 'pick', ['PickToolProgram', 'GetTools', 'GetCategories'], ['已记住程序位置', 'ok']],
    ['pick refused', { PickToolProgram: () => ({ ok: false, message: '不是程序' }) }, 'pick', ['PickToolProgram', 'GetTools', 'GetCategories'], ['不是程序', 'err']],
    ['pick dialog closed', { PickToolProgram: () => ({ ok: false, message: '已取消选择' }) }, 'pick', ['PickToolProgram', 'GetTools', 'GetCategories'], null],
    ['pick not offered by the client', {}, 'pick', ['PickToolProgram', 'GetTools', 'GetCategories'], ['选择程序失败：未知操作：PickToolProgram', 'err']],
    ['locate found', { LocateToolProgram: () => ({ ok: true, path: 'C:\\a.exe' }) }, 'locate', ['LocateToolProgram', 'GetTools', 'GetCategories'], ['已定位到程序：C:\\a.exe', 'ok']],
    ['locate not found', { LocateToolProgram: () => ({ ok: false }) }, 'locate', ['LocateToolProgram', 'GetTools', 'GetCategories'], ['没能自动找到程序，请手动选择', 'err']],
    ['locate says why', { LocateToolProgram: () => ({ ok: false, message: '没有线索' }) }, 'locate', ['LocateToolProgram', 'GetTools', 'GetCategories'], ['没有线索', 'err']],
    ['locate fails', { LocateToolProgram: () => { throw new Error('崩了'); } }, 'locate', ['LocateToolProgram', 'GetTools', 'GetCategories'], ['定位失败：崩了', 'err']],
    ['open folder does not wait and says nothing', { OpenToolDir: () => { throw 'no'; } }, 'opendir', ['OpenToolDir'], null],
  ])('%s', async (_name, handlers, action, calls, toast) => {
    const { bridge, store, state } = setup(handlers as Record<string, () => unknown>);
    await store.reloadTools();
    bridge.calls = [];
    await store.act(action as never, state.tools[0]);
    await flush();
    expect(bridge.names()).toEqual(calls);
    expect(toastOf(state)).toEqual(toast);
    expect(state.locatingId).toBe('');
  });

  it('browse opens the tools folder with an empty id', async () => {
    const { bridge, store } = setup({ OpenToolDir: () => null });
    store.act('browse');
    expect(bridge.calls).toEqual([{ name: 'OpenToolDir', args: [''] }]);
  });

  it('one automatic locate at a time, for all tools together', async () => {
    let finish!: (v: unknown) => void;
    const a = tool({ ID: 'a' });
    const b = tool({ ID: 'b' });
    const { bridge, store, state } = setup({ LocateToolProgram: () => new Promise((r) => (finish = r)) }, [a, b]);
    const first = store.act('locate', a);
    expect(state.locatingId).toBe('a');
    await store.act('locate', b);
    expect(bridge.calls.filter((c) => c.name === 'LocateToolProgram').map((c) => c.args)).toEqual([['a']]);
    finish({ ok: true, path: '/x' });
    await first;
    expect(state.locatingId).toBe('');
  });

  it('uninstall asks first; confirmed it closes the drawer and reloads', async () => {
    const { bridge, store, state } = setup({ UninstallTool: () => null });
    await store.reloadTools();
    store.act('open', state.tools[0]);
    bridge.calls = [];
    const done = store.act('uninstall', state.tools[0]);
    expect(state.dialog?.text).toBe('确定卸载「PNG 看图器」？工具文件将被删除。');
    expect(state.dialog?.destructive).toBe(true);
    store.answerDialog(true);
    await done;
    expect(bridge.names()).toEqual(['UninstallTool', 'GetTools', 'GetCategories']);
    expect(state.selectedId).toBe('');
    expect(toastOf(state)).toEqual(['已卸载', 'ok']);
  });

  it.each([
    ['declined: nothing is called', false, {}, [], null],
    ['refused while running: the drawer stays and the reason shows',
      true, { UninstallTool: () => { throw '工具正在运行，请先结束进程'; } }, ['UninstallTool'],
      ['卸载失败：工具正在运行，请先结束进程', 'err']],
    ['refused while installing',
      true, { UninstallTool: () => { throw '工具正在安装，请等待安装结束'; } }, ['UninstallTool'],
      ['卸载失败：工具正在安装，请等待安装结束', 'err']],
  ])('uninstall %s', async (_name, answer, handlers, calls, toast) => {
    const { bridge, store, state } = setup(handlers as Record<string, () => unknown>);
    await store.reloadTools();
    store.act('open', state.tools[0]);
    bridge.calls = [];
    const done = store.act('uninstall', state.tools[0]);
    store.answerDialog(answer);
    await done;
    expect(bridge.names()).toEqual(calls);
    expect(state.selectedId).toBe('png');
    expect(toastOf(state)).toEqual(toast);
  });
});

describe('selection and listing state', () => {
  it('a reload that drops the selected tool closes its drawer; otherwise the fresh record shows', async () => {
    let list = [tool({ ID: 'a' }), tool({ ID: 'b' })];
    const { store, state } = setup({ GetTools: () => list });
    await store.reloadTools();
    store.act('open', state.tools[0]);
    list = [tool({ ID: 'a', Installed: true }), tool({ ID: 'b' })];
    await store.reloadTools();
    expect(store.selectedTool.value?.Installed).toBe(true);
    list = [tool({ ID: 'b' })];
    await store.reloadTools();
    expect(state.selectedId).toBe('');
    expect(store.drawerShown.value).toBe(false);
  });

  it('the drawer hides outside the tools view and returns with it', async () => {
    const { store, state } = setup();
    await store.reloadTools();
    store.act('open', state.tools[0]);
    store.setView('downloads');
    expect(store.drawerShown.value).toBe(false);
    store.selectCategory('');
    expect(store.drawerShown.value).toBe(true);
  });

  it('typing clears the category; choosing a category clears the search', () => {
    const { store, state } = setup();
    store.selectCategory('Net');
    store.setSearch('p');
    expect([state.category, state.search]).toEqual(['', 'p']);
    store.setView('settings');
    store.selectCategory('Net');
    expect([state.category, state.search, state.view]).toEqual(['Net', '', 'tools']);
  });
});

describe('top bar and focus', () => {
  it.each([
    ['changed', () => true, ['已同步到最新内容', 'ok'], true],
    ['unchanged', () => false, ['已是最新内容，无需更新', ''], true],
    ['failed', () => { throw '网络错误'; }, ['同步失败：网络错误', 'err'], false],
    ['not offered', undefined, ['同步失败：未知操作：CheckCatalogUpdate', 'err'], false],
  ])('sync button: %s', async (_name, check, toast, reloaded) => {
    const { bridge, store, state } = setup(check ? { CheckCatalogUpdate: check } : {});
    const run = store.sync();
    expect(state.syncBusy).toBe(true);
    await store.sync(); // ignored while busy
    await run;
    expect(state.syncBusy).toBe(false);
    expect(bridge.names().filter((n) => n === 'CheckCatalogUpdate')).toHaveLength(1);
    expect(bridge.names().includes('GetTools')).toBe(reloaded);
    expect(toastOf(state)).toEqual(toast);
  });

  it.each([
    ['changed', () => true, ['工具内容已更新', 'ok'], 5],
    ['unchanged', () => false, null, 1],
    ['failed', () => { throw 'x'; }, null, 1],
  ])('window focus: %s', async (_name, check, toast, calls) => {
    const { bridge, store, state } = setup({ CheckCatalogUpdate: check });
    await store.onFocus();
    expect(bridge.calls).toHaveLength(calls);
    expect(toastOf(state)).toEqual(toast);
  });

  it('refresh reloads without waiting and says so', () => {
    const { bridge, store, state } = setup();
    store.refresh();
    expect(toastOf(state)).toEqual(['已刷新', '']);
    expect(bridge.names()).toEqual(['GetTools', 'GetConfig', 'AppInfo']);
  });
});

describe('settings actions', () => {
  it.each([
    ['saved', () => null, true, ['设置已保存', 'ok']],
    ['refused: the client\'s reason shows', () => { throw '开机自动启动设置失败：mkdir autostart: Not a directory'; }, false,
      ['开机自动启动设置失败：mkdir autostart: Not a directory', 'err']],
    ['refused with an error object', () => { throw new Error('写入设置文件失败：磁盘已满'); }, false, ['写入设置文件失败：磁盘已满', 'err']],
  ])('save: %s', async (_name, save, ok, toast) => {
    const { bridge, store, state } = setup({ SaveConfig: save, GetConfig: () => ({ autoStart: false }), AppInfo: () => ({}) });
    expect(await store.save({ autoStart: true })).toBe(ok);
    expect(bridge.calls[0].args).toEqual([{ autoStart: true }]);
    // Either way the settings are read again, so the controls show what is stored.
    expect(bridge.names()).toEqual(['SaveConfig', 'GetConfig', 'AppInfo']);
    expect(state.settings).toEqual({ autoStart: false });
    expect(toastOf(state)).toEqual(toast);
  });

  // A save that was written but whose start at login could not be registered: the client's notice
  // arrives before the answer and is what the user reads, not "设置已保存".
  it('a notice sent during a save takes the place of the saved toast; one outside a save shows at once', async () => {
    let bridgeRef: FakeBridge | null = null;
    const notice = { level: 'error', message: '开机自动启动设置失败：mkdir autostart: Not a directory' };
    const { bridge, store, state } = setup({
      SaveConfig: () => {
        bridgeRef!.emit('ui:notice', notice);
        return null;
      },
      GetConfig: () => ({ autoStart: true }),
      AppInfo: () => ({}),
    });
    bridgeRef = bridge;
    await store.start();
    expect(await store.save({ autoStart: true })).toBe(true);
    expect(toastOf(state)).toEqual([notice.message, 'err']);
    expect(state.settings).toEqual({ autoStart: true });

    bridge.handlers.SaveConfig = () => null;
    expect(await store.save({ theme: 'light' })).toBe(true);
    expect(toastOf(state)).toEqual(['设置已保存', 'ok']);

    bridge.emit('ui:notice', { level: 'error', message: '另一件事' });
    expect(toastOf(state)).toEqual(['另一件事', 'err']);
    bridge.emit('ui:notice', { message: '' });
    expect(toastOf(state)).toEqual(['另一件事', 'err']);
  });

  it('migrated reloads tools then settings and says so', async () => {
    const { bridge, store, state } = setup({ GetConfig: () => ({}), AppInfo: () => ({}) });
    await store.migrated();
    expect(bridge.names()).toEqual(['GetTools', 'GetCategories', 'GetConfig', 'AppInfo']);
    expect(toastOf(state)).toEqual(['存储位置已更新', 'ok']);
  });
});

describe('overlapping reloads of tools', () => {
  // GetTools answers wait until the test releases them, in any order.
  function deferredTools() {
    const pending: ((list: ToolView[]) => void)[] = [];
    const bridge = new FakeBridge({
      GetTools: () => new Promise((r) => pending.push(r)),
      GetCategories: () => [],
      InstallTool: () => null,
    });
    return { bridge, store: createStore(bridge), pending };
  }

  it('an older answer that arrives last is dropped and does not prune a record queued since', async () => {
    const { store, pending } = deferredTools();
    const older = store.reloadTools();
    const newer = store.reloadTools();
    const updatable = tool({ Installed: true, HasUpdate: true, Version: '2.0.0' });
    pending[1]([updatable]);
    await newer;
    store.act('install', store.state.tools[0]);
    // The first reload's answer predates the catalog change: installed, nothing to update.
    pending[0]([tool({ Installed: true })]);
    await older;
    expect(store.state.tools).toEqual([updatable]);
    expect(store.state.progress.png?.phase).toBe('queue');
  });

  it('answers that arrive in order are each shown', async () => {
    const { store, pending } = deferredTools();
    const first = store.reloadTools();
    const second = store.reloadTools();
    pending[0]([tool({ ID: 'a' })]);
    await first;
    expect(store.state.tools.map((t) => t.ID)).toEqual(['a']);
    pending[1]([tool({ ID: 'b' })]);
    await second;
    expect(store.state.tools.map((t) => t.ID)).toEqual(['b']);
  });

  it('a newer reload that fails keeps the list it had, and an older answer may still fill it', async () => {
    let n = 0;
    const answers: ((v: ToolView[]) => void)[] = [];
    const bridge = new FakeBridge({
      GetTools: () => (++n === 2 ? Promise.reject('断开') : new Promise((r) => answers.push(r))),
      GetCategories: () => [],
    });
    const store = createStore(bridge);
    const older = store.reloadTools();
    await store.reloadTools();
    answers[0]([tool({ ID: 'late' })]);
    await older;
    expect(store.state.tools.map((t) => t.ID)).toEqual(['late']);
  });
});

describe('cancelling an install', () => {
  // Each case: the reports that follow the user's cancel, in order, and what the record and the
  // toast line end as. The client answers CancelInstall with `stopped`.
  const cases: [string, boolean, Record<string, unknown>[], string, string, [string, string] | null][] = [
    ['reports on their way and the closing error read as cancelled', true,
      [{ phase: 'downloading', percent: 60 }, { phase: 'canceled' }, { phase: 'error', message: '已取消' }],
      'canceled', '已取消', null],
    ['after the close, the tool reports as usual again', true,
      [{ phase: 'error', message: '已取消' }, { phase: 'downloading', percent: 5, auto: true }],
      'downloading', '已取消', null],
    ['work that finished before the cancel reached it is shown', true,
      [{ phase: 'extracting', percent: 30 }, { phase: 'installed', message: '安装完成' }],
      'installed', '安装完成', ['安装完成，可以使用了', 'ok']],
    ['nothing to stop: the reports that follow are real work', false,
      [{ phase: 'extracting', percent: 30, message: 'a.txt' }],
      'extracting', 'a.txt', null],
    ['nothing to stop: a later failure is a failure', false,
      [{ phase: 'error', message: '磁盘已满' }],
      'error', '磁盘已满', ['png：磁盘已满', 'err']],
  ];
  it.each(cases)('%s', async (_name, stopped, reports, phase, message, toast) => {
    const { bridge, store, state } = setup({ CancelInstall: () => stopped });
    await store.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 50 });
    store.act('cancel', state.tools[0]);
    expect(state.progress.png).toMatchObject({ phase: 'canceled', message: '已取消', percent: 50 });
    await flush();
    for (const r of reports) bridge.emit('tool:progress', { toolId: 'png', ...r });
    await flush();
    expect(state.progress.png).toMatchObject({ phase, message });
    expect(toastOf(state)).toEqual(toast);
  });

  it('a closing report that arrives before the client answers the cancel still reads as cancelled', async () => {
    let answer!: (v: boolean) => void;
    const { bridge, store, state } = setup({ CancelInstall: () => new Promise((r) => (answer = r)) });
    await store.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading' });
    store.act('cancel', state.tools[0]);
    bridge.emit('tool:progress', { toolId: 'png', phase: 'error', message: '已取消' });
    answer(true);
    await flush();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 1 });
    expect(state.progress.png.phase).toBe('downloading');
    expect(state.toast).toBeNull();
  });

  it('a new install after a cancel shows its own reports', async () => {
    const { bridge, store, state } = setup({ CancelInstall: () => true, InstallTool: () => null });
    await store.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading' });
    store.act('cancel', state.tools[0]);
    store.act('install', state.tools[0]);
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 3 });
    expect(state.progress.png).toMatchObject({ phase: 'downloading', percent: 3 });
  });
});

describe('clearing finished downloads', () => {
  it('also removes records of tools the list no longer has, whatever their phase', async () => {
    const { bridge, store, state } = setup();
    await store.start();
    for (const [toolId, phase] of [['png', 'downloading'], ['gone', 'installing'], ['left', 'error']])
      bridge.emit('tool:progress', { toolId, phase });
    expect(store.downloadCount.value).toBe(2);
    store.act('cleardone');
    expect(Object.keys(state.progress)).toEqual(['png']);
    expect(store.downloadCount.value).toBe(1);
  });
});

const sources = import.meta.glob<string>('../src/**/*.{ts,vue}', { query: '?raw', import: 'default', eager: true });

describe('calls of the views', () => {
  it('only the store holds a bridge to the client', () => {
    const withBridge = Object.entries(sources)
      .filter(([, text]) => /windowBridge\(|window\.tamsel/.test(text))
      .map(([file]) => file.replace('../src/', ''));
    expect(withBridge.sort()).toEqual(['bridge.ts', 'store.ts']);
  });

  it('go to the store\'s bridge', async () => {
    const { bridge, store } = setup({ CheckAppUpdate: () => ({ state: 'idle' }) });
    expect(await store.call('CheckAppUpdate')).toEqual({ state: 'idle' });
    await expect(store.call('PickDataDir')).rejects.toBe('未知操作：PickDataDir');
    expect(bridge.names()).toEqual(['CheckAppUpdate', 'PickDataDir']);
  });
});

describe('the button a box focuses first', () => {
  it.each([
    ['a destructive question: cancel', 'confirm', true, 'cancel'],
    ['another question: OK', 'confirm', false, 'ok'],
    ['a notice has only OK', 'notice', true, 'ok'],
  ] as const)('%s', (_name, kind, destructive, focus) => {
    expect(dialogFocus({ kind, destructive })).toBe(focus);
  });

  it('confirm boxes are not destructive unless asked, and a second box answers the first with no', async () => {
    const { store, state } = setup();
    const first = store.confirmBox('a?');
    expect(state.dialog?.destructive).toBe(false);
    const second = store.confirmBox('b?', { destructive: true });
    expect(await first).toBe(false);
    expect(state.dialog).toMatchObject({ text: 'b?', destructive: true });
    store.answerDialog(true);
    expect(await second).toBe(true);
  });
});

describe('an installer tool whose setup the client stops watching', () => {
  // The setup has started (the tool has its record but no program yet, so it is to be located), then
  // the watch ends with its last report.
  const setupStarted = [
    { phase: 'installing', message: '正在启动安装程序，请按向导完成安装' },
    { phase: 'installing', message: '等待安装完成…' },
  ];
  it.each([
    ['no program name to look for', { phase: 'done', percent: 100, message: '安装程序已启动；暂未提供「安装后程序名」，装完后请点「定位程序」指定一下（只需一次）' }, null],
    ['the watch timed out (also after a cancelled setup)', { phase: 'error', message: '等待安装超时；若已装好，请在工具详情里点「定位程序」指定位置' },
      ['inst：等待安装超时；若已装好，请在工具详情里点「定位程序」指定位置', 'err']],
  ])('%s: the card offers to locate and the record clears', async (_name, last, toast) => {
    const inst = tool({ ID: 'inst', Launch: { Kind: 'installer', RunName: '' }, NeedLocate: true });
    const { bridge, store, state } = setup({}, [inst]);
    await store.start();
    for (const r of setupStarted) bridge.emit('tool:progress', { toolId: 'inst', ...r });
    expect(cardAction(inst, state.progress.inst).kind).toBe('installing');
    expect(taskControls(state.progress.inst.phase).cancel).toBe(false);
    bridge.emit('tool:progress', { toolId: 'inst', ...last });
    await flush();
    expect(cardAction(inst, state.progress.inst).kind).toBe('locate');
    expect(store.downloadCount.value).toBe(0);
    expect(toastOf(state)).toEqual(toast);
    store.act('cleardone');
    expect(state.progress).toEqual({});
  });
});
