// The banner's and the overlay's actions on the client update store (its merge rules are tested in
// update.test.ts and update-banner.test.ts).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../src/i18n';
import { createChromeStore } from '../../src/store/chrome';
import { createClientUpdateStore } from '../../src/store/clientUpdate';
import { FakeBridge, flush } from '../fixtures';
import type { UpdateState } from '../../src/types';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(handlers: Record<string, (...a: any[]) => unknown>, held: Partial<UpdateState> = {}, language = 'zh-CN') {
  const bridge = new FakeBridge(handlers);
  const chrome = createChromeStore();
  const update = createClientUpdateStore(bridge, chrome, (text, vars) => translate(language, text, vars));
  update.mergeUpdateReport(held);
  chrome.state.toast = null;
  return { bridge, chrome, update };
}

const toastOf = (s: { toast: { text: string; kind: string } | null }) => (s.toast ? [s.toast.text, s.toast.kind] : null);

describe('skip this version', () => {
  it.each([
    ['confirmed: skipped and the banner closes', true, { SkipAppVersion: () => null }, ['SkipAppVersion'], false, ['已跳过 v2.0', '']],
    ['declined: nothing is called', false, { SkipAppVersion: () => null }, [], true, null],
    ['refused: the banner stays and the reason shows', true, { SkipAppVersion: () => { throw '写入失败'; } }, ['SkipAppVersion'], true,
      ['操作失败：写入失败', 'err']],
  ])('%s', async (_name, answer, handlers, calls, bannerAfter, toast) => {
    const { bridge, chrome, update } = setup(handlers as Record<string, () => unknown>, { state: 'error', latest: '2.0' });
    const done = update.skipUpdate();
    await flush();
    expect(chrome.state.dialog?.text).toBe('跳过 v2.0？\n\n之后再出更新时仍会提醒你。');
    chrome.answerDialog(answer);
    await done;
    expect(bridge.names()).toEqual(calls);
    if (calls.length) expect(bridge.calls[0].args).toEqual(['2.0']);
    expect(update.showBanner.value).toBe(bannerAfter);
    expect(toastOf(chrome.state)).toEqual(toast);
  });

  it('without a version to skip nothing is asked', async () => {
    const { bridge, chrome, update } = setup({ SkipAppVersion: () => null }, { state: 'error' });
    await update.skipUpdate();
    expect(chrome.state.dialog).toBeNull();
    expect(bridge.calls).toEqual([]);
  });
});

describe('retry, restart and close', () => {
  it('a retry merges the client\'s answer: a ready update reopens the banner and says so', async () => {
    const { chrome, update } = setup({ CheckAppUpdate: () => ({ state: 'ready', latest: '2.0' }) }, { state: 'error', latest: '2.0' });
    update.closeBanner();
    expect(update.showBanner.value).toBe(false);
    await update.retryUpdate();
    expect(update.state.update.state).toBe('ready');
    expect(update.showBanner.value).toBe(true);
    expect(toastOf(chrome.state)).toEqual(['新版本已就绪，重启后生效', 'ok']);
  });

  it('the ready text the page supplies is translated; a message from the client stays as sent', async () => {
    const { chrome, update } = setup({}, {}, 'en');
    update.mergeUpdateReport({ state: 'ready', latest: '2.0' });
    expect(toastOf(chrome.state)).toEqual(['The new version is ready and takes effect after a restart', 'ok']);
    update.mergeUpdateReport({ state: 'ready', message: '已下载 v2.0' });
    expect(toastOf(chrome.state)).toEqual(['已下载 v2.0', 'ok']);
  });

  it.each([
    ['retry', { CheckAppUpdate: () => { throw '网络不通'; } }, ['检查更新失败：网络不通', 'err']],
    ['restart', { RestartApp: () => { throw '无法启动新进程'; } }, ['重启失败：无法启动新进程，请手动关闭再打开', 'err']],
  ] as const)('a failed %s says why', async (action, handlers, toast) => {
    const { chrome, update } = setup(handlers as Record<string, () => unknown>, { state: 'ready', latest: '2.0' });
    await (action === 'retry' ? update.retryUpdate() : update.restartApp());
    expect(toastOf(chrome.state)).toEqual(toast);
  });

  it('closing hides the banner of an optional update but not the overlay of a forced one', () => {
    const optional = setup({}, { state: 'downloading', latest: '2.0' }).update;
    optional.closeBanner();
    expect([optional.showBanner.value, optional.showOverlay.value]).toEqual([false, false]);
    const forced = setup({}, { state: 'downloading', latest: '2.0', force: true }).update;
    forced.closeBanner();
    expect([forced.showBanner.value, forced.showOverlay.value]).toEqual([false, true]);
  });
});
