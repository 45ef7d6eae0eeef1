import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { englishEntries, translate, type Translate } from '../src/i18n';
import { formatSize, speedText } from '../src/format';
import { bannerView, overlayView } from '../src/logic/banner';
import { phasePill, taskControls, taskExplanation } from '../src/logic/downloads';
import { checkUpdateMessage, moveDataDir, syncNow, updateRow, type FlowDeps } from '../src/logic/settings';
import { initialUpdateState } from '../src/logic/update';
import type { UpdateState } from '../src/types';
import { cardAction, progressStrip, statusText } from '../src/logic/tool';
import { createStore } from '../src/store';
import { FakeBridge, tool } from './fixtures';

const upd = (over: Partial<UpdateState>): UpdateState => ({ ...initialUpdateState(), ...over });

describe('page language', () => {
  it.each([
    ['zh-CN', '全部工具', undefined, '全部工具'],
    [undefined, '已安装 {n} 个', { n: 3 }, '已安装 3 个'],
    ['en', '全部工具', undefined, 'All tools'],
    ['en', '已安装 {n} 个', { n: 3 }, '3 installed'],
    ['en', '启动失败：{e}', { e: '找不到程序' }, 'Start failed: 找不到程序'],
    ['en', '一段没有译文的话', undefined, '一段没有译文的话'],
    ['en', '{a} and {b}', { a: 1 }, '1 and {b}'],
    ['fr', '全部工具', undefined, '全部工具'],
  ])('%s: %s', (language, text, vars, expected) => {
    expect(translate(language, text, vars)).toBe(expected);
  });

  it('derived card and drawer texts follow the language', () => {
    const en = (text: string, vars?: Record<string, string | number>) => translate('en', text, vars);
    expect(cardAction(tool(), undefined, en)).toEqual({ kind: 'get', label: 'Get' });
    expect(cardAction(tool({ Installed: true, ProgramPath: '/opt/a' }), undefined, en)).toEqual({ kind: 'open', tooltip: 'Program: /opt/a' });
    expect(progressStrip({ toolId: 'a', phase: 'downloading', speed: 1024, eta: 5 }, en)?.status).toBe('1.0 KB/s · 5 s left');
    expect(statusText(tool({ Running: true }), en)).toBe('Running');
  });
});

describe('the store in English', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('toasts and questions are English, while texts from the client stay as sent', async () => {
    const bridge = new FakeBridge({
      GetTools: () => [tool()],
      GetCategories: () => [],
      GetConfig: () => ({ language: 'en' }),
      LaunchTool: () => {
        throw '找不到程序';
      },
    });
    const { tools, settings, chrome } = createStore(bridge);
    await tools.reloadTools();
    await settings.reloadSettings();
    await tools.act('launch', tools.state.tools[0]);
    expect(chrome.state.toast).toEqual({ text: 'Start failed: 找不到程序', kind: 'err' });
    void tools.act('uninstall', tools.state.tools[0]);
    expect(chrome.state.dialog?.text).toBe('Uninstall “PNG 看图器”? Its files will be deleted.');
    chrome.answerDialog(false);
  });
});

describe('the client\'s catalog refusals in English', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The same fixed text reaches the page three ways: as a notice after a timer check, as the
  // start-up sync's message, and as the error of the page's own check.
  it('read in English whichever way they come', async () => {
    const refusal = '工具内容签名无效，已拒绝更新';
    const english = "The tool catalog's signature is not valid; it was refused";
    const bridge = new FakeBridge({
      GetTools: () => [tool()],
      GetCategories: () => [],
      GetConfig: () => ({ language: 'en' }),
      CheckCatalogUpdate: () => {
        throw refusal;
      },
    });
    const { tools, settings, chrome } = createStore(bridge);
    await tools.reloadTools();
    await settings.reloadSettings();
    bridge.on('ui:notice', settings.onNotice);
    bridge.emit('ui:notice', { level: 'error', message: refusal });
    expect(chrome.state.toast).toEqual({ text: english, kind: 'err' });
    await tools.onCatalogSynced({ ok: false, message: refusal, count: 0 });
    expect(chrome.state.toast).toEqual({ text: `Catalog update failed: ${english}`, kind: 'err' });
    await tools.sync();
    expect(chrome.state.toast).toEqual({ text: `Sync failed: ${english}`, kind: 'err' });
  });
});

// Every page text that goes through t() must have an English entry, or English readers see Chinese
// in the middle of English views. The sources are read as text and every literal first argument
// of t(...) collected; in the views, components and view rules every quoted Chinese literal counts
// too, so a text passed through a table (the phase pills) or forgotten outside t() is caught.
const sources = import.meta.glob<string>('../src/**/*.{ts,vue}', { query: '?raw', import: 'default', eager: true });
const english = new Map(englishEntries());
const unescape = (s: string) => s.replace(/\\(.)/g, (_m, c: string) => (c === 'n' ? '\n' : c));
const dropComments = (s: string) => s.replace(/^\s*\/\/.*$/gm, '').replace(/<!--[\s\S]*?-->/g, '');
// Quoted Chinese that is deliberately not a page text: the folder dialog's cancel answer (compared,
// never shown) and the language choice named in its own language.
const notPageTexts = new Set(['未选择', '简体中文']);

function literalsOf(pattern: RegExp, files: [string, string][]) {
  const found: [string, string][] = [];
  for (const [file, text] of files) for (const m of dropComments(text).matchAll(pattern)) found.push([file, unescape(m[1])]);
  return found;
}
const allFiles = Object.entries(sources).filter(([f]) => !f.endsWith('/i18n.ts'));
const translated = literalsOf(/\bt\(\s*'((?:\\.|[^'\\])*)'/g, allFiles);
const viewFiles = allFiles.filter(([f]) => /\/src\/(views|components|logic)\//.test(f));
const chineseLiterals = literalsOf(/'((?:\\.|[^'\\\n])*[\u4e00-\u9fff](?:\\.|[^'\\\n])*)'/g, viewFiles).filter(
  ([, text]) => !notPageTexts.has(text),
);

describe('English entries', () => {
  it('the scan finds the texts of every view', () => {
    const files = new Set(translated.map(([f]) => f.replace(/^.*\/src\//, '')));
    for (const f of ['views/DownloadsView.vue', 'views/SettingsView.vue', 'components/UpdateBanner.vue', 'logic/banner.ts',
      'logic/downloads.ts', 'logic/settings.ts', 'components/ToolCard.vue', 'store/tools.ts', 'store/settings.ts',
      'store/clientUpdate.ts']) expect(files).toContain(f);
    expect(chineseLiterals.length).toBeGreaterThan(100);
  });

  it('every text passed to t() has one', () => {
    expect(translated.filter(([, text]) => !english.has(text))).toEqual([]);
  });

  it('every Chinese literal in the views, components and view rules has one', () => {
    expect(chineseLiterals.filter(([, text]) => !english.has(text))).toEqual([]);
  });

  it('each entry keeps exactly the placeholders of its Chinese text', () => {
    const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    const wrong = englishEntries().filter(([zhText, en]) => names(zhText).join() !== names(en).join());
    expect(wrong).toEqual([]);
  });

  it('no entry is left in Chinese', () => {
    expect(englishEntries().filter(([, en]) => /[\u4e00-\u9fff]/.test(en))).toEqual([]);
  });
});

describe('the views\' rules in English', () => {
  const en: Translate = (text, vars) => translate('en', text, vars);
  const fmt = { size: formatSize, speed: speedText };

  it.each<[string, () => unknown, unknown]>([
    ['phase pill', () => phasePill('canceled', en), { text: 'Cancelled', tone: 'faint' }],
    ['unknown phase stays as sent', () => phasePill('paused', en).text, 'paused'],
    ['error keeps the client message', () => taskExplanation({ phase: 'error', message: '磁盘已满' }, fmt, en), 'Error: 磁盘已满'],
    ['installer note stays as sent', () => taskExplanation({ phase: 'installing', message: '请完成安装向导' }, fmt, en), '请完成安装向导'],
    ['downloading with time left', () => taskExplanation({ phase: 'downloading', done: 1024, total: 2048, speed: 1024, eta: 7 }, fmt, en),
      `${formatSize(1024)} / ${formatSize(2048)} · ${speedText(1024)} · 7 s left`],
    ['folder button tooltip', () => taskControls('installed', en).opendir, 'Open folder'],
    ['banner buttons when ready', () => bannerView(upd({ state: 'ready', latest: '2.0.0', current: '1.0.0' }), en).buttons.map((b) => b.label),
      ['Restart now', 'Skip this version', 'Later']],
    ['banner subline when ready', () => bannerView(upd({ state: 'ready', latest: '2.0.0', current: '1.0.0' }), en).subline,
      ' v1.0.0 → v2.0.0 · takes effect after a restart'],
    ['banner title without a client message', () => bannerView(upd({ state: 'available', latest: '2.0.0' }), en).title, 'New version v2.0.0'],
    ['banner title is the client message', () => bannerView(upd({ state: 'error', latest: '2.0.0', message: '下载失败' }), en).title, '下载失败'],
    ['overlay text with the client error', () => overlayView(upd({ state: 'error', latest: '2.0.0', current: '1.0.0', force: true, message: '校验失败' }), en).text,
      'This is v1.0.0; finish this update to keep using the toolbox. 校验失败'],
    ['update check answer', () => checkUpdateMessage({ state: 'idle', current: '1.0.0' }, en), 'Up to date: v1.0.0'],
    ['skip button', () => updateRow({ state: 'available', force: false, latest: '2.0.0', notes: '' }, en).skip, 'Skip v2.0.0'],
  ])('%s', (_name, got, expected) => {
    expect(got()).toEqual(expected);
  });

  it('the settings flows ask and tell in English, and a chosen folder is shown as it is', async () => {
    const said: string[] = [];
    const deps = {
      call: (async (name: string) => (name === 'PickDataDir' ? 'D:/data/{dir}' : true)) as FlowDeps['call'],
      alert: (text: string) => void said.push(text),
      confirm: (text: string) => (said.push(text), true),
      errorText: String,
      t: en,
    };
    await syncNow({ value: false }, deps, () => {});
    await moveDataDir({ value: false }, deps, () => {});
    expect(said).toEqual([
      'Synced to the latest catalog',
      'The current data (tools, cache, data) will be moved to:\nD:/data/{dir}\n\nThe old folder is kept as a backup and no restart is needed. Continue?',
      'Storage location changed; the data has been moved',
    ]);
  });
});
