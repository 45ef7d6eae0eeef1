import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChromeStore, dialogFocus, TOAST_MS } from '../../src/store/chrome';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const toastOf = (s: { toast: { text: string; kind: string } | null }) => (s.toast ? [s.toast.text, s.toast.kind] : null);

describe('toast', () => {
  it('a toast that replaces another stays its full 2.6 s: the earlier timer does not clear it', () => {
    const chrome = createChromeStore();
    const { state } = chrome;
    chrome.showToast('one', 'ok');
    vi.advanceTimersByTime(2000);
    chrome.showToast('two', 'err');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(toastOf(state)).toEqual(['two', 'err']);
    vi.advanceTimersByTime(1);
    expect(state.toast).toBeNull();
  });
  it('clears after exactly 2.6 s', () => {
    const chrome = createChromeStore();
    const { state } = chrome;
    chrome.showToast('x');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(state.toast).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(state.toast).toBeNull();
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
    const chrome = createChromeStore();
    const { state } = chrome;
    const first = chrome.confirmBox('a?');
    expect(state.dialog?.destructive).toBe(false);
    const second = chrome.confirmBox('b?', { destructive: true });
    expect(await first).toBe(false);
    expect(state.dialog).toMatchObject({ text: 'b?', destructive: true });
    chrome.answerDialog(true);
    expect(await second).toBe(true);
  });
});
