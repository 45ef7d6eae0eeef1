import { beforeAll, describe, expect, it } from 'vitest';
import { createSSRApp, h } from 'vue';
import { renderToString } from 'vue/server-renderer';
import SettingsView from '../src/views/SettingsView.vue';
import { initialUpdateState } from '../src/logic/update';
import {
  animationsOn,
  animationsToggle,
  checkUpdate,
  checkUpdateMessage,
  chosenDensity,
  chosenTheme,
  exportInstalled,
  importInstalled,
  localFromConfig,
  moveDataDir,
  restartApp,
  savedRecord,
  skipVersion,
  syncNow,
  updateRow,
  type ConfigRecord,
  type FlowDeps,
  type SettingsLocal,
  type TransferNote,
} from '../src/logic/settings';
import { translate, type Translate } from '../src/i18n';

describe('localFromConfig', () => {
  it('takes the defaults for an empty record', () => {
    expect(localFromConfig({})).toEqual({
      concurrency: 2, limitKBps: 0, retry: 3, keepArchive: false, keepPrevious: true, autoUpdateTools: true, autoStart: false,
      minimizeTray: false, closeToTray: false, notifications: true, language: 'zh-CN', autoSync: true, autoSyncSec: 30,
      compactUi: false, edgeHide: false, edgeHideDelayMs: 600,
    });
    expect(localFromConfig(null)).toEqual(localFromConfig({}));
  });

  it.each<[string, ConfigRecord, Partial<SettingsLocal>]>([
    ['a stored 0 stays 0 for concurrency and retry', { concurrency: 0, retry: 0 }, { concurrency: 0, retry: 0 }],
    ['0 falls back for the interval and the delay', { autoSyncSec: 0, edgeHideDelayMs: 0 }, { autoSyncSec: 30, edgeHideDelayMs: 600 }],
    ['an empty language falls back', { language: '' }, { language: 'zh-CN' }],
    ['the inverted switches', { disableAutoUpdate: true, disableAutoSync: true }, { autoUpdateTools: false, autoSync: false }],
    ['keeping the previous version is on unless stored off', { keepPrevious: false }, { keepPrevious: false }],
    ['a wrongly typed keepPrevious keeps it on', { keepPrevious: 'no' }, { keepPrevious: true }],
    ['notifications are on unless stored off', { notifications: false }, { notifications: false }],
    ['a wrongly typed notifications keeps them on', { notifications: 0 }, { notifications: true }],
    ['stored values are taken', { concurrency: 5, limitKBps: -1, retry: 7, keepArchive: true, autoStart: true, minimizeTray: true,
      closeToTray: true, language: 'en', autoSyncSec: 60, compactUi: true, edgeHide: true, edgeHideDelayMs: 1200 },
    { concurrency: 5, limitKBps: -1, retry: 7, keepArchive: true, autoStart: true, minimizeTray: true, closeToTray: true,
      language: 'en', autoSyncSec: 60, compactUi: true, edgeHide: true, edgeHideDelayMs: 1200 }],
    ['values of the wrong type count as missing', { concurrency: '4', keepArchive: 'yes', language: 3 },
      { concurrency: 2, keepArchive: false, language: 'zh-CN' }],
  ])('%s', (_name, cfg, expected) => {
    expect(localFromConfig(cfg)).toMatchObject(expected);
  });
});

describe('savedRecord', () => {
  const base = localFromConfig({});

  it('sends all sixteen keys with the inverted switches', () => {
    const rec = savedRecord({ ...base, autoUpdateTools: false, autoSync: false, closeToTray: true, notifications: false });
    expect(Object.keys(rec).sort()).toEqual([
      'autoStart', 'autoSyncSec', 'closeToTray', 'compactUi', 'concurrency', 'disableAutoSync', 'disableAutoUpdate',
      'edgeHide', 'edgeHideDelayMs', 'keepArchive', 'keepPrevious', 'language', 'limitKBps', 'minimizeTray', 'notifications',
      'retry',
    ]);
    expect(rec).toMatchObject({ disableAutoUpdate: true, disableAutoSync: true, closeToTray: true, notifications: false });
  });

  it.each<[string, Partial<SettingsLocal>, ConfigRecord]>([
    ['an emptied field sends 0', { concurrency: '' }, { concurrency: 0 }],
    ['typed numbers go unclamped', { concurrency: '12', limitKBps: '-5', retry: '3.9' }, { concurrency: 12, limitKBps: -5, retry: 3.9 }],
    ['text that is no number sends 0', { retry: 'abc' }, { retry: 0 }],
    ['a zero interval and delay send the defaults', { autoSyncSec: 0, edgeHideDelayMs: 0 }, { autoSyncSec: 30, edgeHideDelayMs: 600 }],
  ])('%s', (_name, over, expected) => {
    expect(savedRecord({ ...base, ...over })).toMatchObject(expected);
  });

  it('adds the extra key of the theme, density and animation controls', () => {
    expect(savedRecord(base, { theme: 'light' })).toMatchObject({ theme: 'light', concurrency: 2 });
    expect(Object.keys(savedRecord(base, { density: 'compact' }))).toHaveLength(17);
  });

  it('produces JSON without holes', () => {
    const text = JSON.stringify(savedRecord({ ...base, concurrency: 'x', autoSyncSec: Number.NaN }));
    expect(text).not.toContain('null');
  });
});

describe('theme, density and animation controls', () => {
  it.each<[unknown, string]>([[undefined, 'dark'], ['', 'dark'], ['dark', 'dark'], ['light', 'light'], ['system', 'system'], ['blue', '']])(
    'theme %j → %s', (theme, chosen) => expect(chosenTheme({ theme })).toBe(chosen));
  it.each<[unknown, string]>([[undefined, 'comfy'], ['', 'comfy'], ['comfy', 'comfy'], ['compact', 'compact']])(
    'density %j → %s', (density, chosen) => expect(chosenDensity({ density })).toBe(chosen));
  it.each<[unknown, boolean, boolean]>([[undefined, true, false], [true, true, false], [false, false, true]])(
    'animations %j: shown %s, click saves %s', (animations, on, saves) => {
      expect(animationsOn({ animations })).toBe(on);
      expect(animationsToggle({ animations })).toEqual({ animations: saves });
    });
});

describe('updateRow', () => {
  it.each<[string, boolean, boolean, string | null, boolean]>([
    ['idle', false, false, null, false],
    ['available', false, false, '跳过 v2.0.0', false],
    ['available', true, false, null, false],
    ['downloading', false, false, null, true],
    ['ready', false, true, '跳过 v2.0.0', false],
    ['ready', true, true, null, false],
    ['error', false, false, null, false],
  ])('%s force=%s', (state, force, restart, skip, progress) => {
    expect(updateRow({ state, force, latest: '2.0.0', notes: '' })).toEqual({ restart, skip, progress, notes: '' });
  });
});

describe('checkUpdateMessage', () => {
  it.each<[unknown, string]>([
    [{ state: 'ready', latest: '1.2.0', message: 'x' }, '新版本 v1.2.0 已下载完成，重启后生效'],
    [{ state: 'available', latest: '1.2.0' }, '已开始下载新版本，进度见窗口顶部的提示条'],
    [{ state: 'downloading' }, '已开始下载新版本，进度见窗口顶部的提示条'],
    [{ state: 'idle', message: '未检测到客户端更新信息（后台未发布或发布未生效）' }, '未检测到客户端更新信息（后台未发布或发布未生效）'],
    [{ state: 'idle', current: '1.1.3' }, '已是最新版本 v1.1.3'],
    [{ state: 'error', message: '内容暂时无法更新，请稍后重试' }, '内容暂时无法更新，请稍后重试'],
    [{ state: 'error' }, '检查完成'],
    [null, '检查完成'],
  ])('%j', (answer, text) => expect(checkUpdateMessage(answer)).toBe(text));
});

// A recording stand-in for the bridge and the web view's blocking boxes.
function harness(answers: Record<string, (...args: unknown[]) => unknown>, confirmAnswer = true) {
  const log: string[] = [];
  const busySeen: boolean[] = [];
  const busy = { value: false };
  const deps = {
    call: (async (name: string, ...args: unknown[]) => {
      log.push(`call ${name}${args.length ? ' ' + JSON.stringify(args) : ''}`);
      busySeen.push(busy.value);
      const answer = answers[name];
      if (!answer) throw '未知操作：' + name;
      return answer(...args);
    }) as FlowDeps['call'],
    alert: (text: string) => {
      log.push(`alert ${text}`);
    },
    confirm: (text: string) => {
      log.push(`confirm ${text}`);
      return confirmAnswer;
    },
    errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  };
  return { deps, log, busy, busySeen, raise: (what: string) => () => log.push(`raise ${what}`) };
}

describe('syncNow', () => {
  it.each<[string, Record<string, () => unknown>, string[]]>([
    ['a change', { CheckCatalogUpdate: () => true }, ['call CheckCatalogUpdate', 'alert 已同步到最新内容', 'raise synced']],
    ['nothing new still raises synced', { CheckCatalogUpdate: () => false }, ['call CheckCatalogUpdate', 'alert 已是最新内容，无需更新', 'raise synced']],
    ['a failure', { CheckCatalogUpdate: () => { throw '内容暂时无法更新，请稍后重试'; } },
      ['call CheckCatalogUpdate', 'alert 同步失败：内容暂时无法更新，请稍后重试']],
    ['no such operation', {}, ['call CheckCatalogUpdate', 'alert 同步失败：未知操作：CheckCatalogUpdate']],
  ])('%s', async (_name, answers, expected) => {
    const h = harness(answers);
    await syncNow(h.busy, h.deps, h.raise('synced'));
    expect(h.log).toEqual(expected);
    expect(h.busySeen).toEqual([true]);
    expect(h.busy.value).toBe(false);
  });

  it('does nothing while a check runs', async () => {
    const h = harness({ CheckCatalogUpdate: () => true });
    h.busy.value = true;
    await syncNow(h.busy, h.deps, h.raise('synced'));
    expect(h.log).toEqual([]);
    expect(h.busy.value).toBe(true);
  });
});

describe('checkUpdate', () => {
  it('shows the answer and clears the flag', async () => {
    const h = harness({ CheckAppUpdate: () => ({ state: 'idle', current: '1.1.3' }) });
    await checkUpdate(h.busy, h.deps);
    expect(h.log).toEqual(['call CheckAppUpdate', 'alert 已是最新版本 v1.1.3']);
    expect(h.busySeen).toEqual([true]);
    expect(h.busy.value).toBe(false);
  });

  it('shows a failure', async () => {
    const h = harness({});
    await checkUpdate(h.busy, h.deps);
    expect(h.log).toEqual(['call CheckAppUpdate', 'alert 检查更新失败：未知操作：CheckAppUpdate']);
    expect(h.busy.value).toBe(false);
  });
});

describe('skipVersion and restartApp', () => {
  const question = 'confirm 跳过 v1.2.0？\n\n之后发布新版本时仍会提醒你。';
  it.each<[string, Record<string, () => unknown>, boolean, string[]]>([
    ['confirmed', { SkipAppVersion: () => null }, true, [question, 'call SkipAppVersion ["1.2.0"]', 'alert 已跳过 v1.2.0']],
    ['declined', { SkipAppVersion: () => null }, false, [question]],
    ['failing', { SkipAppVersion: () => { throw new Error('磁盘已满'); } }, true, [question, 'call SkipAppVersion ["1.2.0"]', 'alert 操作失败：磁盘已满']],
  ])('skip %s', async (_name, answers, ok, expected) => {
    const h = harness(answers, ok);
    await skipVersion('1.2.0', h.deps);
    expect(h.log).toEqual(expected);
  });

  it('skip without a version asks nothing', async () => {
    const h = harness({});
    await skipVersion('', h.deps);
    expect(h.log).toEqual([]);
  });

  it('restart failure tells the user to restart by hand', async () => {
    const h = harness({});
    await restartApp(h.deps);
    expect(h.log).toEqual(['call RestartApp', 'alert 重启失败：未知操作：RestartApp，请手动关闭后重新打开']);
  });
});

describe('moveDataDir', () => {
  const question = 'confirm 将把当前数据（工具、缓存、数据）迁移到：\n/mnt/new\n\n旧目录会保留为备份，迁移后无需重启。确认继续？';
  it.each<[string, Record<string, (...a: unknown[]) => unknown>, boolean, string[]]>([
    ['confirmed', { PickDataDir: () => '/mnt/new', SetDataDir: () => null }, true,
      ['call PickDataDir', question, 'call SetDataDir ["/mnt/new"]', 'raise migrated', 'alert 存储位置已更改，数据已迁移完成']],
    ['declined', { PickDataDir: () => '/mnt/new', SetDataDir: () => null }, false, ['call PickDataDir', question]],
    ['dialog cancelled', { PickDataDir: () => { throw '未选择'; } }, true, ['call PickDataDir']],
    ['empty answer', { PickDataDir: () => '' }, true, ['call PickDataDir']],
    ['picker missing', {}, true, ['call PickDataDir', 'alert 迁移失败：未知操作：PickDataDir']],
    ['move refused', { PickDataDir: () => '/mnt/new', SetDataDir: () => { throw '新目录不能是当前数据目录的子目录'; } }, true,
      ['call PickDataDir', question, 'call SetDataDir ["/mnt/new"]', 'alert 迁移失败：新目录不能是当前数据目录的子目录']],
  ])('%s', async (_name, answers, ok, expected) => {
    const h = harness(answers, ok);
    await moveDataDir(h.busy, h.deps, h.raise('migrated'));
    expect(h.log).toEqual(expected);
    expect(h.busySeen.every(Boolean)).toBe(true);
    expect(h.busy.value).toBe(false);
  });
});

// The outcome line under the export and import buttons: nothing for a cancelled dialog, the counts
// of an import, and the client's refusal of a file, in English too when that is chosen.
describe('export and import of the installed tools', () => {
  const en: Translate = (text, vars) => translate('en', text, vars);
  const imported = {
    path: '/tmp/set.json', outcome: 'not-found', message: '',
    items: [{ id: 'a', outcome: 'ok', message: '安装完成' }, { id: 'b', outcome: 'ok', message: '已安装，跳过' },
      { id: 'c', outcome: 'failed', message: '下载失败：404' }, { id: 'gone', outcome: 'not-found', message: '工具不存在：gone' }],
    summary: { installed: 1, skipped: 1, held: 1, failed: 1, missing: ['gone'] },
  };
  const version = () => { throw '导出文件的格式版本不受支持：2（此客户端支持 1）'; };
  it.each<[string, 'export' | 'import', Record<string, (...a: unknown[]) => unknown>, Translate | undefined, TransferNote | null]>([
    ['export cancelled', 'export', { ExportInstalledTools: () => null }, undefined, null],
    ['export written', 'export', { ExportInstalledTools: () => ({ path: '/tmp/set.json', count: 2 }) }, undefined,
      { kind: 'ok', text: '已导出 2 个工具到 /tmp/set.json' }],
    ['export written, English', 'export', { ExportInstalledTools: () => ({ path: '/tmp/set.json', count: 2 }) }, en,
      { kind: 'ok', text: 'Exported 2 tools to /tmp/set.json' }],
    ['export refused', 'export', { ExportInstalledTools: () => { throw '权限不足'; } }, undefined, { kind: 'err', text: '导出失败：权限不足' }],
    ['import cancelled', 'import', { ImportInstalledTools: () => null }, undefined, null],
    ['import counted', 'import', { ImportInstalledTools: () => imported }, undefined, {
      kind: 'err',
      text: '导入完成：已安装 1 个，跳过 1 个（已存在），暂停自动更新 1 个，工具清单中已没有 1 个：gone，1 个未成功，c：下载失败：404' }],
    ['import counted, English', 'import', { ImportInstalledTools: () => imported }, en, {
      kind: 'err',
      text: 'Import finished: 1 installed, 1 skipped (already there), 1 with automatic updates paused, 1 no longer in the catalog: gone, 1 did not succeed, c: 下载失败：404' }],
    ['import all done', 'import', { ImportInstalledTools: () => ({ outcome: 'ok', items: [], summary: { installed: 2, skipped: 0, held: 0, failed: 0, missing: [] } }) },
      undefined, { kind: 'ok', text: '导入完成：已安装 2 个，跳过 0 个（已存在），暂停自动更新 0 个' }],
    ['another format version', 'import', { ImportInstalledTools: version }, undefined,
      { kind: 'err', text: '导入失败：导出文件的格式版本不受支持：2（此客户端支持 1）' }],
    ['another format version, English', 'import', { ImportInstalledTools: version }, en,
      { kind: 'err', text: 'Import failed: The export file has format version 2, which this client cannot read (it reads 1)' }],
    ['not JSON, English', 'import', { ImportInstalledTools: () => { throw '导入文件不是有效的 JSON：parse error at 1'; } }, en,
      { kind: 'err', text: 'Import failed: The file is not valid JSON: parse error at 1' }],
    ['an unknown refusal stays as sent', 'import', { ImportInstalledTools: () => { throw '应用尚未就绪'; } }, en,
      { kind: 'err', text: 'Import failed: 应用尚未就绪' }],
  ])('%s', async (_name, which, answers, t, expected) => {
    const h = harness(answers);
    const notes: (TransferNote | null)[] = [];
    const deps = { ...h.deps, t };
    await (which === 'export' ? exportInstalled : importInstalled)(h.busy, deps, (n) => notes.push(n));
    expect(notes.filter(Boolean).pop() ?? null).toEqual(expected);
    expect(h.busySeen).toEqual([true]);
    expect(h.busy.value).toBe(false);
    expect(h.log.filter((l) => l.startsWith('alert'))).toEqual([]);
  });
});

describe('the rendered view', () => {
  beforeAll(() => {
    // No client here: the store's bridge then rejects every call, which a render never makes.
    Object.assign(globalThis, { window: {}, document: { querySelector: () => null, addEventListener() {}, removeEventListener() {} } });
  });

  // The view's controls show the settings it is given, not the page store's.
  it('marks the stored theme, density and animation choice', async () => {
    const settings = { theme: 'light', density: 'compact', animations: false };
    const html = await renderToString(createSSRApp({ render: () => h(SettingsView, { settings, info: {}, update: initialUpdateState() }) }));
    const chosen = [...html.matchAll(/role="radio" aria-checked="true"[^>]*>((?:(?!<\/button>).)*)<\/button>/g)].map((m) =>
      m[1].replace(/<[^>]+>/g, '').trim(),
    );
    expect(chosen).toEqual(['简体中文', '浅色', '紧凑', '30s', '系统代理']);
    expect(/<button[^>]*aria-checked="false"[^>]*aria-label="交互动画"/.test(html)).toBe(true);
  });

  // The proxy's fields show only for a manual proxy, with the stored values and never a password.
  it.each([
    ['system', {}, false],
    ['manual', { proxyMode: 'manual', proxyAddress: 'http://10.0.0.1:3128', proxyUser: 'alice' }, true],
  ])('the proxy row: %s', async (_name, settings, fields) => {
    const html = await renderToString(createSSRApp({ render: () => h(SettingsView, { settings, info: {}, update: initialUpdateState() }) }));
    expect(html).toContain('测试连接');
    expect(html.includes('aria-label="代理地址"')).toBe(fields);
    expect(html.includes('value="http://10.0.0.1:3128"')).toBe(fields);
    expect(html.includes('value="alice"')).toBe(fields);
    expect(/type="password"[^>]*value="[^"]+"/.test(html)).toBe(false);
  });
});
