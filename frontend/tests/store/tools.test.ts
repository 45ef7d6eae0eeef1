import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../../src/store';
import { FakeBridge, flush, tool } from '../fixtures';
import type { ToolView } from '../../src/types';
import { cardAction } from '../../src/logic/tool';
import { taskControls } from '../../src/logic/downloads';
import { buildSearchIndex } from '../../src/logic/search';

// The real index, counted: the store must make it once per tool list, never per keystroke.
vi.mock('../../src/logic/search', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/logic/search')>();
  return { ...real, buildSearchIndex: vi.fn(real.buildSearchIndex) };
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// The tools store as the page wires it (chrome for toasts, boxes and the drawer; settings reloads).
function setup(handlers: Record<string, (...a: any[]) => unknown> = {}, list: ToolView[] = [tool()]) {
  const bridge = new FakeBridge({ GetTools: () => list, GetCategories: () => [], ...handlers });
  const page = createStore(bridge);
  return { bridge, page, tools: page.tools, state: page.tools.state, chrome: page.chrome };
}

const toastOf = (s: { toast: { text: string; kind: string } | null }) => (s.toast ? [s.toast.text, s.toast.kind] : null);

describe('reloads', () => {
  it('a failed GetTools keeps the list and says so; a failed GetCategories empties the categories', async () => {
    let fail = false;
    const { tools, state, chrome } = setup({
      GetTools: () => {
        if (fail) throw '坏了';
        return [tool()];
      },
      GetCategories: () => {
        if (fail) throw 'x';
        return [{ ID: 'image', Name: '图片处理', Icon: 'image' }];
      },
    });
    await tools.reloadTools();
    fail = true;
    await tools.reloadTools();
    expect(state.tools).toHaveLength(1);
    expect(state.categories).toEqual([]);
    expect(toastOf(chrome.state)).toEqual(['读取工具列表失败', 'err']);
  });
});

describe('progress events', () => {
  it('merges known reports and ignores the rest', async () => {
    const { bridge, page, tools, state } = setup();
    await page.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 10, total: 100 });
    bridge.emit('tool:progress', { toolId: 'png', percent: 20 });
    bridge.emit('tool:progress', { toolId: 'png', phase: 'paused', percent: 99 });
    bridge.emit('tool:progress', { phase: 'downloading' });
    bridge.emit('tool:progress', null);
    expect(state.progress).toEqual({ png: { toolId: 'png', phase: 'downloading', percent: 20, total: 100 } });
    expect(tools.downloadCount.value).toBe(1);
  });

  it.each([
    ['error toasts id and message', { toolId: 'png', phase: 'error', message: '校验失败' }, ['png：校验失败', 'err'], false],
    ['installed toasts ready to use and reloads', { toolId: 'png', phase: 'installed' }, ['安装完成，可以使用了', 'ok'], true],
    ['automatic update names the tool', { toolId: 'png', phase: 'installed', auto: true }, ['PNG 看图器 已自动更新完成', 'ok'], true],
    ['automatic update of an unlisted tool names the id', { toolId: 'gone', phase: 'installed', auto: true }, ['gone 已自动更新完成', 'ok'], true],
  ])('%s', async (_name, report, toast, reloads) => {
    const { bridge, page, chrome } = setup();
    await page.start();
    bridge.calls = [];
    bridge.emit('tool:progress', report);
    await flush();
    expect(toastOf(chrome.state)).toEqual(toast);
    expect(bridge.names().includes('GetToolViews')).toBe(reloads);
    expect(bridge.names().includes('GetToolTable')).toBe(false);
  });

  it('the auto flag of an earlier report still names the tool on installed', async () => {
    const { bridge, page, chrome } = setup();
    await page.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', auto: true });
    bridge.emit('tool:progress', { toolId: 'png', phase: 'installed' });
    expect(toastOf(chrome.state)).toEqual(['PNG 看图器 已自动更新完成', 'ok']);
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
    const { bridge, page, chrome } = setup({ GetConfig: () => ({}) });
    await page.start();
    bridge.calls = [];
    bridge.emit(event, payload);
    await flush();
    expect(toastOf(chrome.state)).toEqual(toast);
    if (event.startsWith('catalog:')) expect(bridge.names()).toEqual(['GetToolTable', 'GetCategories', 'GetConfig', 'AppInfo']);
  });
});

describe('tool actions', () => {
  it('an install refused at once stays queued, cancels, and clears as finished', async () => {
    const { bridge, tools, state, chrome } = setup({ InstallTool: () => { throw '工具缺少 SHA-256'; }, CancelInstall: () => true });
    await tools.reloadTools();
    tools.act('install', state.tools[0]);
    await flush();
    expect(toastOf(chrome.state)).toEqual(['下载失败：工具缺少 SHA-256', 'err']);
    expect(state.progress.png.phase).toBe('queue');
    expect(state.progress.png.total).toBe(1024);
    tools.act('cancel', state.tools[0]);
    expect(state.progress.png).toMatchObject({ phase: 'canceled', message: '已取消', total: 1024 });
    expect(bridge.names()).toContain('CancelInstall');
    tools.act('cleardone');
    expect(state.progress).toEqual({});
  });

  it('launch reloads tools 400 ms after success; failure toasts', async () => {
    let fail = false;
    const { bridge, tools, state, chrome } = setup({ LaunchTool: () => { if (fail) throw '找不到程序'; } });
    await tools.reloadTools();
    bridge.calls = [];
    await tools.act('launch', state.tools[0]);
    vi.advanceTimersByTime(399);
    expect(bridge.names()).toEqual(['LaunchTool']);
    vi.advanceTimersByTime(1);
    expect(bridge.calls).toEqual([{ name: 'LaunchTool', args: ['png'] }, { name: 'GetToolViews', args: [['png']] }]);
    fail = true;
    await tools.act('launch', state.tools[0]);
    expect(toastOf(chrome.state)).toEqual(['启动失败：找不到程序', 'err']);
  });

  it.each([
    ['kill succeeds: reload', { KillTool: () => null }, 'kill', ['KillTool', 'GetToolViews'], null],
    ['kill fails silently, no reload', { KillTool: () => { throw 'x'; } }, 'kill', ['KillTool'], null],
    ['clear program', { ClearToolProgram: () => null }, 'clearprog', ['ClearToolProgram', 'GetToolViews'], ['已清除程序位置记录', 'ok']],
    ['clear program fails', { ClearToolProgram: () => { throw '没有记录'; } }, 'clearprog', ['ClearToolProgram', 'GetToolViews'], ['清除失败：没有记录', 'err']],
    ['pick ok with message', { PickToolProgram: () => ({ ok: true, message: '好' }) }, 'pick', ['PickToolProgram', 'GetToolViews'], ['好', 'ok']],
    ['pick ok without message', { PickToolProgram: () => ({ ok: true }) }, 'pick', ['PickToolProgram', 'GetToolViews'], ['已记住程序位置', 'ok']],
    ['pick refused', { PickToolProgram: () => ({ ok: false, message: '不是程序' }) }, 'pick', ['PickToolProgram', 'GetToolViews'], ['不是程序', 'err']],
    ['pick dialog closed', { PickToolProgram: () => ({ ok: false, message: '已取消选择' }) }, 'pick', ['PickToolProgram', 'GetToolViews'], null],
    ['pick not offered by the client', {}, 'pick', ['PickToolProgram', 'GetToolViews'], ['选择程序失败：未知操作：PickToolProgram', 'err']],
    ['locate found', { LocateToolProgram: () => ({ ok: true, path: 'C:\\a.exe' }) }, 'locate', ['LocateToolProgram', 'GetToolViews'], ['已定位到程序：C:\\a.exe', 'ok']],
    ['locate not found', { LocateToolProgram: () => ({ ok: false }) }, 'locate', ['LocateToolProgram', 'GetToolViews'], ['没能自动找到程序，请手动选择', 'err']],
    ['locate says why', { LocateToolProgram: () => ({ ok: false, message: '没有线索' }) }, 'locate', ['LocateToolProgram', 'GetToolViews'], ['没有线索', 'err']],
    ['locate fails', { LocateToolProgram: () => { throw new Error('崩了'); } }, 'locate', ['LocateToolProgram', 'GetToolViews'], ['定位失败：崩了', 'err']],
    ['open folder does not wait and says nothing', { OpenToolDir: () => { throw 'no'; } }, 'opendir', ['OpenToolDir'], null],
  ])('%s', async (_name, handlers, action, calls, toast) => {
    const { bridge, tools, state, chrome } = setup(handlers as Record<string, () => unknown>);
    await tools.reloadTools();
    bridge.calls = [];
    await tools.act(action as never, state.tools[0]);
    await flush();
    expect(bridge.names()).toEqual(calls);
    expect(toastOf(chrome.state)).toEqual(toast);
    expect(state.locatingId).toBe('');
  });

  it('browse opens the tools folder with an empty id', async () => {
    const { bridge, tools } = setup({ OpenToolDir: () => null });
    tools.act('browse');
    expect(bridge.calls).toEqual([{ name: 'OpenToolDir', args: [''] }]);
  });

  it('one automatic locate at a time, for all tools together', async () => {
    let finish!: (v: unknown) => void;
    const a = tool({ ID: 'a' });
    const b = tool({ ID: 'b' });
    const { bridge, tools, state } = setup({ LocateToolProgram: () => new Promise((r) => (finish = r)) }, [a, b]);
    const first = tools.act('locate', a);
    expect(state.locatingId).toBe('a');
    await tools.act('locate', b);
    expect(bridge.calls.filter((c) => c.name === 'LocateToolProgram').map((c) => c.args)).toEqual([['a']]);
    finish({ ok: true, path: '/x' });
    await first;
    expect(state.locatingId).toBe('');
  });

  it('uninstall asks first; confirmed it closes the drawer and reloads', async () => {
    const { bridge, tools, state, chrome } = setup({ UninstallTool: () => null });
    await tools.reloadTools();
    tools.act('open', state.tools[0]);
    bridge.calls = [];
    const done = tools.act('uninstall', state.tools[0]);
    expect(chrome.state.dialog?.text).toBe('确定卸载「PNG 看图器」？工具文件将被删除。');
    expect(chrome.state.dialog?.destructive).toBe(true);
    chrome.answerDialog(true);
    await done;
    expect(bridge.names()).toEqual(['UninstallTool', 'GetToolViews']);
    expect(chrome.state.selectedId).toBe('');
    expect(toastOf(chrome.state)).toEqual(['已卸载', 'ok']);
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
    const { bridge, tools, state, chrome } = setup(handlers as Record<string, () => unknown>);
    await tools.reloadTools();
    tools.act('open', state.tools[0]);
    bridge.calls = [];
    const done = tools.act('uninstall', state.tools[0]);
    chrome.answerDialog(answer);
    await done;
    expect(bridge.names()).toEqual(calls);
    expect(chrome.state.selectedId).toBe('png');
    expect(toastOf(chrome.state)).toEqual(toast);
  });
});

describe('roll-back and hold', () => {
  const kept = () => [tool({ Installed: true, InstalledVersion: '2.0', PreviousVersion: '1.0', Version: '2.0' })];

  it('roll-back asks, then calls, says so once (not as an install) and reloads', async () => {
    const { bridge, page, tools, state, chrome } = setup(
      {
        RollbackTool: () => {
          // The client reports the swap before it answers the call.
          bridge.emit('tool:progress', { toolId: 'png', phase: 'installed', percent: 100, message: '已回退到 v1.0' });
          expect(toastOf(chrome.state)).toBeNull();
          return null;
        },
      },
      kept(),
    );
    await page.start();
    bridge.calls = [];
    const done = tools.act('rollback', state.tools[0]);
    expect(chrome.state.dialog?.text).toBe('确定把「PNG 看图器」回退到 v1.0？当前的 v2.0 会保留为旧版本，并暂停这个工具的自动更新。');
    expect(chrome.state.dialog?.destructive).toBe(false);
    chrome.answerDialog(true);
    await done;
    // The report reloads the list as any finished install does, and the answer once more.
    expect(bridge.calls.map((c) => [c.name, ...c.args])).toEqual([
      ['RollbackTool', 'png'], ['GetToolViews', ['png']], ['GetToolViews', ['png']],
    ]);
    expect(toastOf(chrome.state)).toEqual(['已回退到 v1.0，已暂停自动更新', 'ok']);
    // A later install of the tool toasts as an install again.
    bridge.emit('tool:progress', { toolId: 'png', phase: 'installed' });
    expect(toastOf(chrome.state)).toEqual(['安装完成，可以使用了', 'ok']);
  });

  it.each([
    ['declined: nothing is called', false, {}, [], null],
    ['refused: the client\'s reason shows', true, { RollbackTool: () => { throw '工具正在运行，请先结束进程'; } },
      ['RollbackTool', 'GetToolViews'], ['回退失败：工具正在运行，请先结束进程', 'err']],
  ])('roll-back %s', async (_name, answer, handlers, calls, toast) => {
    const { bridge, tools, state, chrome } = setup(handlers as Record<string, () => unknown>, kept());
    await tools.reloadTools();
    bridge.calls = [];
    const done = tools.act('rollback', state.tools[0]);
    chrome.answerDialog(answer);
    await done;
    expect(bridge.names()).toEqual(calls);
    expect(toastOf(chrome.state)).toEqual(toast);
  });

  it.each([
    ['pauses a tool that is not held', false, true, ['已暂停「PNG 看图器」的自动更新', 'ok']],
    ['resumes a held tool', true, false, ['已恢复「PNG 看图器」的自动更新', 'ok']],
  ])('the hold switch %s', async (_name, held, sent, toast) => {
    const { bridge, tools, state, chrome } = setup({ SetUpdateHold: () => null }, [tool({ Installed: true, Held: held })]);
    await tools.reloadTools();
    bridge.calls = [];
    await tools.act('hold', state.tools[0]);
    expect(bridge.calls.map((c) => [c.name, ...c.args])).toEqual([['SetUpdateHold', 'png', sent], ['GetToolViews', ['png']]]);
    expect(toastOf(chrome.state)).toEqual(toast);
  });

  it('a refused hold says why and reloads, so the switch shows what is stored', async () => {
    const { bridge, tools, state, chrome } = setup({ SetUpdateHold: () => { throw '尚未安装，请先获取'; } }, [tool({ Installed: true })]);
    await tools.reloadTools();
    bridge.calls = [];
    await tools.act('hold', state.tools[0]);
    expect(bridge.names()).toEqual(['SetUpdateHold', 'GetToolViews']);
    expect(toastOf(chrome.state)).toEqual(['设置失败：尚未安装，请先获取', 'err']);
  });
});

describe('selection and listing state', () => {
  it('a reload that drops the selected tool closes its drawer; otherwise the fresh record shows', async () => {
    let list = [tool({ ID: 'a' }), tool({ ID: 'b' })];
    const { tools, state, chrome } = setup({ GetTools: () => list });
    await tools.reloadTools();
    tools.act('open', state.tools[0]);
    list = [tool({ ID: 'a', Installed: true }), tool({ ID: 'b' })];
    await tools.reloadTools();
    expect(tools.selectedTool.value?.Installed).toBe(true);
    list = [tool({ ID: 'b' })];
    await tools.reloadTools();
    expect(chrome.state.selectedId).toBe('');
    expect(tools.drawerShown.value).toBe(false);
  });

  it('the drawer hides outside the tools view and returns with it', async () => {
    const { tools, state, chrome } = setup();
    await tools.reloadTools();
    tools.act('open', state.tools[0]);
    chrome.setView('downloads');
    expect(tools.drawerShown.value).toBe(false);
    tools.selectCategory('');
    expect(tools.drawerShown.value).toBe(true);
  });

  it('typing clears the category; choosing a category clears the search', () => {
    const { tools, state, chrome } = setup();
    tools.selectCategory('Net');
    tools.setSearch('p');
    expect([state.category, state.search]).toEqual(['', 'p']);
    chrome.setView('settings');
    tools.selectCategory('Net');
    expect([state.category, state.search, chrome.state.view]).toEqual(['Net', '', 'tools']);
  });
});

describe('search', () => {
  it('ranks the list and makes its index once per tool list, when the page is idle if it can', async () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal('requestIdleCallback', (cb: () => void) => idle.push(cb));
    const built = vi.mocked(buildSearchIndex);
    built.mockClear();
    let list = [tool({ ID: 'shot', Name: '截图助手' }), tool({ ID: 'zip', Name: '图片压缩', Tags: [] })];
    const { tools } = setup({ GetTools: () => list });
    await tools.reloadTools();
    expect(tools.listed.value.map((t) => t.ID)).toEqual(['shot', 'zip']);
    expect(built).not.toHaveBeenCalled();
    idle.splice(0).forEach((cb) => cb());
    expect(built).toHaveBeenCalledTimes(1);

    const typed: string[][] = [];
    for (const text of ['t', 'tp', 'tpy']) {
      tools.setSearch(text);
      typed.push(tools.listed.value.map((t) => t.ID));
    }
    // "shot" matches "tp" by its tag 图片 only, so it comes after the name.
    expect(typed).toEqual([['zip', 'shot'], ['zip', 'shot'], ['zip']]);
    expect(built).toHaveBeenCalledTimes(1);

    // A new list gets a new index, made by the first keystroke when no idle moment came.
    list = [...list, tool({ ID: 'view', Name: '图片查看器', Tags: [] })];
    await tools.reloadTools();
    tools.setSearch('tp');
    expect(tools.listed.value.map((t) => t.ID)).toEqual(['zip', 'view', 'shot']);
    expect(built).toHaveBeenCalledTimes(2);
    idle.splice(0).forEach((cb) => cb());
    tools.setSearch('tpc');
    expect(tools.listed.value.map((t) => t.ID)).toEqual(['view']);
    expect(built).toHaveBeenCalledTimes(2);
  });
});

describe('top bar and focus', () => {
  it.each([
    ['changed', () => true, ['已同步到最新内容', 'ok'], true],
    ['unchanged', () => false, ['已是最新内容，无需更新', ''], true],
    ['failed', () => { throw '网络错误'; }, ['同步失败：网络错误', 'err'], false],
    ['not offered', undefined, ['同步失败：未知操作：CheckCatalogUpdate', 'err'], false],
  ])('sync button: %s', async (_name, check, toast, reloaded) => {
    const { bridge, tools, state, chrome } = setup(check ? { CheckCatalogUpdate: check } : {});
    const run = tools.sync();
    expect(state.syncBusy).toBe(true);
    await tools.sync(); // ignored while busy
    await run;
    expect(state.syncBusy).toBe(false);
    expect(bridge.names().filter((n) => n === 'CheckCatalogUpdate')).toHaveLength(1);
    expect(bridge.names().includes('GetToolTable')).toBe(reloaded);
    expect(toastOf(chrome.state)).toEqual(toast);
  });

  it.each([
    ['changed', () => true, ['工具内容已更新', 'ok'], 5],
    ['unchanged', () => false, null, 1],
    ['failed', () => { throw 'x'; }, null, 1],
  ])('window focus: %s', async (_name, check, toast, calls) => {
    const { bridge, tools, chrome } = setup({ CheckCatalogUpdate: check });
    await tools.onFocus();
    expect(bridge.calls).toHaveLength(calls);
    expect(toastOf(chrome.state)).toEqual(toast);
  });

  it('refresh reloads without waiting and says so', () => {
    const { bridge, tools, chrome } = setup();
    tools.refresh();
    expect(toastOf(chrome.state)).toEqual(['已刷新', '']);
    expect(bridge.names()).toEqual(['GetToolTable', 'GetConfig', 'AppInfo']);
  });
});

describe('after the settings view\'s operations', () => {
  it('migrated reloads tools then settings and says so', async () => {
    const { bridge, tools, chrome } = setup({ GetConfig: () => ({}), AppInfo: () => ({}) });
    await tools.migrated();
    expect(bridge.names()).toEqual(['GetToolTable', 'GetCategories', 'GetConfig', 'AppInfo']);
    expect(toastOf(chrome.state)).toEqual(['存储位置已更新', 'ok']);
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
    return { bridge, tools: createStore(bridge).tools, pending };
  }

  it('an older answer that arrives last is dropped and does not prune a record queued since', async () => {
    const { tools, pending } = deferredTools();
    const older = tools.reloadTools();
    const newer = tools.reloadTools();
    const updatable = tool({ Installed: true, HasUpdate: true, Version: '2.0.0' });
    pending[1]([updatable]);
    await newer;
    tools.act('install', tools.state.tools[0]);
    // The first reload's answer predates the catalog change: installed, nothing to update.
    pending[0]([tool({ Installed: true })]);
    await older;
    expect(tools.state.tools).toEqual([updatable]);
    expect(tools.state.progress.png?.phase).toBe('queue');
  });

  it('answers that arrive in order are each shown', async () => {
    const { tools, pending } = deferredTools();
    const first = tools.reloadTools();
    const second = tools.reloadTools();
    pending[0]([tool({ ID: 'a' })]);
    await first;
    expect(tools.state.tools.map((t) => t.ID)).toEqual(['a']);
    pending[1]([tool({ ID: 'b' })]);
    await second;
    expect(tools.state.tools.map((t) => t.ID)).toEqual(['b']);
  });

  it('a newer reload that fails keeps the list it had, and an older answer may still fill it', async () => {
    let n = 0;
    const answers: ((v: ToolView[]) => void)[] = [];
    const bridge = new FakeBridge({
      GetTools: () => (++n === 2 ? Promise.reject('断开') : new Promise((r) => answers.push(r))),
      GetCategories: () => [],
    });
    const { tools } = createStore(bridge);
    const older = tools.reloadTools();
    await tools.reloadTools();
    answers[0]([tool({ ID: 'late' })]);
    await older;
    expect(tools.state.tools.map((t) => t.ID)).toEqual(['late']);
  });
});

describe('changes to some tools', () => {
  // GetTools and GetToolViews answers wait until the test releases them, in any order.
  function deferred(list: ToolView[]) {
    const whole: ((list: ToolView[]) => void)[] = [];
    const some: ((list: Partial<ToolView>[]) => void)[] = [];
    let first = true;
    const bridge = new FakeBridge({
      GetTools: () => (first ? ((first = false), list) : new Promise((r) => whole.push(r))),
      GetToolViews: () => new Promise((r) => some.push(r)),
      GetCategories: () => [],
      GetConfig: () => ({}),
      AppInfo: () => ({}),
      AppUpdaterState: () => null,
    });
    const page = createStore(bridge);
    return { bridge, page, tools: page.tools, whole, some };
  }
  const three = () => [tool({ ID: 'a' }), tool({ ID: 'b' }), tool({ ID: 'c' })];

  it('named tools are read alone and put in place; the rest of the list stays as it was', async () => {
    const { bridge, page, tools, some } = deferred(three());
    await page.start();
    const [a] = tools.state.tools;
    tools.act('open', tools.state.tools[1]);
    bridge.calls = [];
    bridge.emit('tool:changed', ['b', 'c']);
    // The client sends a view with its defaults left out; the page fills them in.
    some[0]([{ ID: 'b', Name: 'B', Installed: true, InstalledVersion: '1.2.0' }]);
    await flush();
    expect(bridge.calls).toEqual([{ name: 'GetToolViews', args: [['b', 'c']] }]);
    // c is not in the answer: it has left the list.
    expect(tools.state.tools.map((t) => t.ID)).toEqual(['a', 'b']);
    expect(tools.state.tools[0]).toBe(a);
    expect(tools.state.tools[1]).toMatchObject({ Name: 'B', Installed: true, Running: false, Desc: '', Tags: null });
    expect(tools.selectedTool.value?.Name).toBe('B');
    expect(tools.installedCount.value).toBe(1);
  });

  it('a change that names no tool reads the whole list', async () => {
    const { bridge, page, whole } = deferred(three());
    await page.start();
    bridge.calls = [];
    bridge.emit('tool:changed', null);
    whole[0]([tool({ ID: 'z' })]);
    await flush();
    expect(bridge.names()).toEqual(['GetToolTable', 'GetCategories']);
    expect(page.tools.state.tools.map((t) => t.ID)).toEqual(['z']);
  });

  it.each([
    // [what, the whole list answered first, result for b]
    ['a tool read after a whole list was asked keeps its newer view when the list arrives late', false, 'fresh'],
    ['a tool read asked before a whole list that was shown is dropped', true, 'listed'],
  ])('%s', async (_name, listFirst, expected) => {
    const { tools, whole, some } = deferred(three());
    await tools.reloadTools();
    let list: Promise<void>;
    let one: Promise<void>;
    if (listFirst) {
      one = tools.refreshTools(['b']);
      list = tools.reloadTools();
      whole[0]([tool({ ID: 'a' }), tool({ ID: 'b', Name: 'listed' })]);
      await list;
      some[0]([tool({ ID: 'b', Name: 'fresh' })]);
      await one;
    } else {
      list = tools.reloadTools();
      one = tools.refreshTools(['b']);
      some[0]([tool({ ID: 'b', Name: 'fresh' })]);
      await one;
      whole[0]([tool({ ID: 'a' }), tool({ ID: 'b', Name: 'listed' })]);
      await list;
    }
    expect(tools.state.tools.map((t) => t.Name)).toEqual(['PNG 看图器', expected]);
  });

  it('two reads of the same tool answered out of order show the newer one', async () => {
    const { tools, some } = deferred(three());
    await tools.reloadTools();
    const older = tools.refreshTools(['a']);
    const newer = tools.refreshTools(['a']);
    some[1]([tool({ ID: 'a', Running: true })]);
    await newer;
    some[0]([tool({ ID: 'a', Running: false })]);
    await older;
    expect(tools.state.tools[0].Running).toBe(true);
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
    const { bridge, page, tools, state, chrome } = setup({ CancelInstall: () => stopped });
    await page.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 50 });
    tools.act('cancel', state.tools[0]);
    expect(state.progress.png).toMatchObject({ phase: 'canceled', message: '已取消', percent: 50 });
    await flush();
    for (const r of reports) bridge.emit('tool:progress', { toolId: 'png', ...r });
    await flush();
    expect(state.progress.png).toMatchObject({ phase, message });
    expect(toastOf(chrome.state)).toEqual(toast);
  });

  it('a closing report that arrives before the client answers the cancel still reads as cancelled', async () => {
    let answer!: (v: boolean) => void;
    const { bridge, page, tools, state, chrome } = setup({ CancelInstall: () => new Promise((r) => (answer = r)) });
    await page.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading' });
    tools.act('cancel', state.tools[0]);
    bridge.emit('tool:progress', { toolId: 'png', phase: 'error', message: '已取消' });
    answer(true);
    await flush();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 1 });
    expect(state.progress.png.phase).toBe('downloading');
    expect(chrome.state.toast).toBeNull();
  });

  it('a new install after a cancel shows its own reports', async () => {
    const { bridge, page, tools, state } = setup({ CancelInstall: () => true, InstallTool: () => null });
    await page.start();
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading' });
    tools.act('cancel', state.tools[0]);
    tools.act('install', state.tools[0]);
    bridge.emit('tool:progress', { toolId: 'png', phase: 'downloading', percent: 3 });
    expect(state.progress.png).toMatchObject({ phase: 'downloading', percent: 3 });
  });
});

describe('clearing finished downloads', () => {
  it('also removes records of tools the list no longer has, whatever their phase', async () => {
    const { bridge, page, tools, state } = setup();
    await page.start();
    for (const [toolId, phase] of [['png', 'downloading'], ['gone', 'installing'], ['left', 'error']])
      bridge.emit('tool:progress', { toolId, phase });
    expect(tools.downloadCount.value).toBe(2);
    tools.act('cleardone');
    expect(Object.keys(state.progress)).toEqual(['png']);
    expect(tools.downloadCount.value).toBe(1);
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
    const { bridge, page, tools, state, chrome } = setup({}, [inst]);
    await page.start();
    for (const r of setupStarted) bridge.emit('tool:progress', { toolId: 'inst', ...r });
    expect(cardAction(inst, state.progress.inst).kind).toBe('installing');
    expect(taskControls(state.progress.inst.phase).cancel).toBe(false);
    bridge.emit('tool:progress', { toolId: 'inst', ...last });
    await flush();
    expect(cardAction(inst, state.progress.inst).kind).toBe('locate');
    expect(tools.downloadCount.value).toBe(0);
    expect(toastOf(chrome.state)).toEqual(toast);
    tools.act('cleardone');
    expect(state.progress).toEqual({});
  });
});

describe('a click on a desktop notification ("ui:open")', () => {
  // Each starts on the settings view; `later` is a tool the client lists only from the second GetTools.
  const cases = [
    { name: 'a listed tool opens its drawer over the tools view', req: { view: 'tools', toolId: 'png' }, view: 'tools', drawer: 'png' },
    { name: 'a tool the shown list lacks is read again first', req: { view: 'tools', toolId: 'later' }, view: 'tools', drawer: 'later' },
    { name: 'a tool the client does not list opens no drawer', req: { view: 'tools', toolId: 'gone' }, view: 'tools', drawer: '' },
    { name: 'several tools: the downloads view', req: { view: 'downloads', toolId: '' }, view: 'downloads', drawer: '' },
    { name: 'the client update: the settings view', req: { view: 'settings', toolId: '' }, view: 'settings', drawer: '' },
    { name: 'an unknown view: the tools view', req: { view: 'nowhere' }, view: 'tools', drawer: '' },
    { name: 'no payload: the tools view', req: null, view: 'tools', drawer: '' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      let reads = 0;
      const { bridge, page, chrome, tools } = setup({
        GetTools: () => (++reads > 1 ? [tool(), tool({ ID: 'later', Name: '后来的' })] : [tool()]),
      });
      await page.start();
      chrome.setView('settings');
      bridge.emit('ui:open', c.req);
      await flush();
      expect(chrome.state.view).toBe(c.view);
      expect(chrome.state.selectedId).toBe(c.drawer);
      expect(tools.drawerShown.value).toBe(c.drawer !== '');
    });
  }
});
