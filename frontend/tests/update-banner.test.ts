import { describe, expect, it } from 'vitest';
import { bannerView, barFill, overlayView } from '../src/logic/banner';
import { bannerShown, initialUpdateState, mergeUpdate, overlayShown } from '../src/logic/update';
import type { UpdateState } from '../src/types';

const upd = (over: Partial<UpdateState>): UpdateState => ({ ...initialUpdateState(), ...over });

// The banner's own sequences on top of the store's merge rules (those have their own tests).
describe('banner visibility across reports', () => {
  it('"稍后" hides a ready banner, the next ready report shows it again, a skipped one hides it', () => {
    const held = upd({ state: 'ready', latest: '1.2.0' });
    let dismissed = true;
    expect(bannerShown(held, dismissed)).toBe(false);
    dismissed = mergeUpdate(held, { state: 'ready', latest: '1.2.0' }, dismissed).dismissed;
    expect(bannerShown(held, dismissed)).toBe(true);
    dismissed = mergeUpdate(held, { state: 'skipped', message: '已跳过 v1.2.0，下次发布新版本时会再提醒' }, dismissed).dismissed;
    expect(bannerShown(held, dismissed)).toBe(false);
  });

  it.each<[string, UpdateState, Partial<UpdateState>, boolean, string | null]>([
    ['an idle report without a message of its own does not repeat the held one', upd({ state: 'ready', message: 'old' }),
      { state: 'idle' }, true, null],
    ['an idle report without latest keeps the banner closed', upd({ state: 'error' }),
      { state: 'idle', message: '未检测到客户端更新信息（后台未发布或发布未生效）', current: '1.1.3' }, true,
      '未检测到客户端更新信息（后台未发布或发布未生效）'],
    ['an idle report about another version keeps it closed', upd({ latest: '1.2.0' }), { state: 'idle', current: '1.1.3' }, true, null],
  ])('%s', (_name, held, report, dismissedAfter, toast) => {
    const out = mergeUpdate(held, report, true);
    expect(out.dismissed).toBe(dismissedAfter);
    expect(out.toast?.text ?? null).toBe(toast);
  });

  it('a dismissed forced update still blocks the page', () => {
    const u = upd({ state: 'downloading', force: true });
    expect(bannerShown(u, true)).toBe(false);
    expect(overlayShown(u)).toBe(true);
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
