import { describe, expect, it } from 'vitest';
import { bannerView, barFill, overlayView } from '../src/logic/banner';
import { bannerShown, initialUpdateState, isUpdateBusy, mergeUpdate, overlayShown } from '../src/state/update';
import type { ToastKind, UpdateState } from '../src/types';

const upd = (over: Partial<UpdateState>): UpdateState => ({ ...initialUpdateState(), ...over });

describe('merging update reports', () => {
  it.each<[string, unknown]>([
    ['null', null],
    ['undefined', undefined],
    ['an empty object', {}],
  ])('ignores %s', (_name, report) => {
    const held = upd({ state: 'downloading', message: 'm', percent: 30 });
    const before = { ...held };
    expect(mergeUpdate(held, report as Partial<UpdateState>, true)).toEqual({ dismissed: true, toast: null });
    expect(held).toEqual(before);
  });

  it('keeps keys that the report lacks', () => {
    const held = upd({ state: 'downloading', message: 'a', current: '1.1.3', latest: '1.2.0', notes: 'n', force: true, percent: 10, url: 'u' });
    mergeUpdate(held, { percent: 11, message: 'b' }, false);
    expect(held).toEqual(upd({ state: 'downloading', message: 'b', current: '1.1.3', latest: '1.2.0', notes: 'n', force: true, percent: 11, url: 'u' }));
  });

  // [name, held, dismissed before, report, dismissed after, toast]
  it.each<[string, UpdateState, boolean, Partial<UpdateState>, boolean, [string, ToastKind] | null]>([
    ['ready clears the flag and toasts its message', upd({ state: 'installing' }), true,
      { state: 'ready', message: '新版本 v1.2.0 已就绪，重启后生效' }, false, ['新版本 v1.2.0 已就绪，重启后生效', 'ok']],
    ['ready without a message toasts the fallback', upd({ state: 'installing', message: '正在替换程序文件…' }), true,
      { state: 'ready' }, false, ['新版本已就绪，重启后生效', 'ok']],
    ['error clears the flag without a toast', upd({ state: 'downloading' }), true, { state: 'error', message: '下载失败' }, false, null],
    ['downloading keeps the flag', upd({ state: 'available' }), true, { state: 'downloading', message: '正在下载新版本…' }, true, null],
    ['idle saying the client is current clears the flag and toasts a new message', upd({ state: 'ready', message: 'x' }), true,
      { state: 'idle', message: '已是最新版本 v1.1.3', current: '1.1.3', latest: '1.1.3' }, false, ['已是最新版本 v1.1.3', 'ok']],
    ['idle with the message already shown does not toast again', upd({ state: 'idle', message: '已是最新版本 v1.1.3' }), false,
      { state: 'idle', message: '已是最新版本 v1.1.3', current: '1.1.3', latest: '1.1.3' }, false, null],
    ['idle without latest keeps the flag', upd({ state: 'error' }), true,
      { state: 'idle', message: '未检测到客户端更新信息（后台未发布或发布未生效）', current: '1.1.3' }, true,
      ['未检测到客户端更新信息（后台未发布或发布未生效）', 'ok']],
    ['idle whose latest differs from current keeps the flag', upd({ latest: '1.2.0' }), true, { state: 'idle', current: '1.1.3' }, true, null],
    ['idle without a message of its own does not toast the held one', upd({ state: 'ready', message: 'old' }), false, { state: 'idle' }, false, null],
    ['skipped keeps the flag and does not toast', upd({ state: 'ready' }), true,
      { state: 'skipped', message: '已跳过 v1.2.0，下次发布新版本时会再提醒', latest: '1.2.0' }, true, null],
  ])('%s', (_name, held, before, report, after, toast) => {
    const r = mergeUpdate(held, report, before);
    expect(r.dismissed).toBe(after);
    expect(r.toast).toEqual(toast ? { text: toast[0], kind: toast[1] } : null);
  });

  it('a ready report after "稍后" shows the banner again, a skipped one hides it', () => {
    const held = upd({ state: 'ready', latest: '1.2.0' });
    let dismissed = true; // "稍后"
    expect(bannerShown(held, dismissed)).toBe(false);
    dismissed = mergeUpdate(held, { state: 'ready', latest: '1.2.0' }, dismissed).dismissed;
    expect(bannerShown(held, dismissed)).toBe(true);
    dismissed = mergeUpdate(held, { state: 'skipped' }, dismissed).dismissed;
    expect(bannerShown(held, dismissed)).toBe(false);
  });
});

describe('derived values', () => {
  // state, force → banner (not dismissed), overlay, busy
  it.each<[string, boolean, boolean, boolean, boolean]>([
    ['idle', false, false, false, false],
    ['skipped', true, false, false, false],
    ['something-new', true, false, false, false],
    ['available', false, true, false, true],
    ['available', true, true, true, true],
    ['downloading', true, true, true, true],
    ['installing', false, true, false, true],
    ['ready', true, true, true, false],
    ['error', false, true, false, false],
  ])('%s force=%s', (state, force, banner, overlay, busy) => {
    const u = upd({ state, force });
    expect(bannerShown(u, false)).toBe(banner);
    expect(bannerShown(u, true)).toBe(false);
    // Dismissing never hides the overlay.
    expect(overlayShown(u)).toBe(overlay);
    expect(isUpdateBusy(u)).toBe(busy);
  });

  it.each([
    [-1, 20],
    [0, 0],
    [55, 55],
    [100, 100],
    [250, 100],
  ])('bar fill for percent %d is %d', (percent, fill) => {
    expect(barFill(upd({ percent }))).toBe(fill);
  });
});

describe('bannerView', () => {
  const buttons = (u: UpdateState) => bannerView(u).buttons.map((b) => `${b.label}:${b.action}`);

  it.each<[string, Partial<UpdateState>, string[]]>([
    ['ready', { state: 'ready' }, ['立即重启:restart', '跳过此版本:skip', '稍后:close']],
    ['ready and forced', { state: 'ready', force: true }, ['立即重启:restart']],
    ['error', { state: 'error' }, ['重试:retry', '跳过此版本:skip']],
    ['error and forced', { state: 'error', force: true }, ['重试:retry']],
    ['downloading', { state: 'downloading' }, ['下载中…:null']],
    ['installing', { state: 'installing' }, ['处理中…:null']],
    ['available and forced', { state: 'available', force: true }, ['处理中…:null']],
  ])('buttons while %s', (_name, over, expected) => {
    expect(buttons(upd(over))).toEqual(expected);
  });

  it.each<[string, Partial<UpdateState>, Partial<ReturnType<typeof bannerView>>]>([
    ['message as title and the version line', { state: 'downloading', message: '正在下载新版本…', current: '1.1.3', latest: '1.2.0' },
      { tone: 'brand', title: '正在下载新版本…', subline: ' v1.1.3 → v1.2.0', bar: true, forceTag: false }],
    ['fallback title, unknown current, ready tail', { state: 'ready', latest: '1.2.0', force: true },
      { tone: 'ok', title: '发现新版本 v1.2.0', subline: ' v? → v1.2.0 · 重启后生效', bar: false, forceTag: true }],
    ['notes replace the version line', { state: 'error', message: '下载失败', latest: '1.2.0', notes: '修复若干问题' },
      { tone: 'warn', subline: '修复若干问题', bar: false }],
    ['installing shows the bar', { state: 'installing', percent: -1 }, { bar: true }],
  ])('%s', (_name, over, expected) => {
    expect(bannerView(upd(over))).toMatchObject(expected);
  });
});

describe('overlayView', () => {
  it.each<[Partial<UpdateState>, string, string, boolean]>([
    [{ state: 'ready', current: '1.1.3' }, '新版本已下载完成，重启一下就能生效。', '立即重启并更新:restart', false],
    [{ state: 'error', message: '下载失败 x' }, '下载失败 x', '重新下载:retry', false],
    [{ state: 'downloading' }, '正在准备新版本，稍等片刻。', '重新下载:retry', true],
    [{ state: 'installing', percent: -1 }, '正在准备新版本，稍等片刻。', '重新下载:retry', true],
    [{ state: 'available' }, '正在准备新版本，稍等片刻。', '重新下载:retry', false],
  ])('%j', (over, tail, button, bar) => {
    const v = overlayView(upd({ latest: '1.2.0', force: true, ...over }));
    expect(v.title).toBe('请先更新到 v1.2.0');
    expect(v.text.startsWith('当前版本 v' + (over.current ?? '?') + '，')).toBe(true);
    expect(v.text.endsWith(tail)).toBe(true);
    expect(`${v.button.label}:${v.button.action}`).toBe(button);
    expect(v.bar).toBe(bar);
  });
});
