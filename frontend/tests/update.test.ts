import { describe, expect, it } from 'vitest';
import { barWidth, bannerShown, initialUpdateState, isUpdateBusy, mergeUpdate, overlayShown } from '../src/logic/update';
import type { UpdateState } from '../src/types';

const st = (over: Partial<UpdateState>): UpdateState => ({ ...initialUpdateState(), ...over });

describe('update state derived values', () => {
  it.each([
    ['idle', st({}), false, false, false],
    ['skipped counts as idle', st({ state: 'skipped' }), false, false, false],
    ['available', st({ state: 'available' }), true, false, true],
    ['ready', st({ state: 'ready' }), true, false, false],
    ['error, forced', st({ state: 'error', force: true }), true, true, false],
    ['downloading, forced', st({ state: 'downloading', force: true }), true, true, true],
  ])('%s', (_name, u, banner, overlay, busy) => {
    expect(bannerShown(u, false)).toBe(banner);
    expect(bannerShown(u, true)).toBe(false);
    expect(overlayShown(u)).toBe(overlay);
    expect(isUpdateBusy(u)).toBe(busy);
  });

  it.each([
    [-1, 20],
    [0, 0],
    [64, 64],
  ])('percent %i draws a bar of %i', (percent, width) => {
    expect(barWidth(st({ percent }))).toBe(width);
  });
});

describe('merging update reports', () => {
  it.each([
    ['empty report changes nothing', st({ state: 'ready' }), {}, true, st({ state: 'ready' }), true, null],
    ['ready clears dismissed and toasts the default', st({}), { state: 'ready' }, true, st({ state: 'ready' }), false, '新版本已就绪，重启后生效'],
    ['ready with a message toasts it', st({}), { state: 'ready', message: '好了' }, true, st({ state: 'ready', message: '好了' }), false, '好了'],
    ['error clears dismissed, no toast', st({}), { state: 'error', message: 'x' }, true, st({ state: 'error', message: 'x' }), false, null],
    ['downloading keeps dismissed', st({ state: 'available' }), { state: 'downloading', percent: 5 }, true, st({ state: 'downloading', percent: 5 }), true, null],
    [
      'idle and current clears dismissed; new message toasts',
      st({ latest: '2.0', message: 'old' }),
      { state: 'idle', current: '2.0', message: '已是最新版本' },
      true,
      st({ latest: '2.0', current: '2.0', message: '已是最新版本' }),
      false,
      '已是最新版本',
    ],
    ['idle with the message already shown does not toast', st({ message: 'same' }), { state: 'idle', message: 'same' }, false, st({ message: 'same' }), false, null],
    ['missing keys keep their values', st({ latest: '3.0', notes: 'n' }), { state: 'available' }, false, st({ state: 'available', latest: '3.0', notes: 'n' }), false, null],
  ])('%s', (_name, held, report, dismissed, after, dismissedAfter, toast) => {
    const h = { ...held };
    const out = mergeUpdate(h, report, dismissed);
    expect(h).toEqual(after);
    expect(out.dismissed).toBe(dismissedAfter);
    expect(out.toast?.text ?? null).toBe(toast);
  });
});
