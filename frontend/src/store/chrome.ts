// The window's own furniture: which view shows, whose drawer is open, the toast line and the page's
// modal box. It calls nothing in the client; the other stores show their outcomes through it.
import { reactive } from 'vue';
import type { Toast, ToastKind, ViewName } from '../types';

export const TOAST_MS = 2600;

/** A question or notice that blocks the page until answered (confirm: true/false; notice: true). */
export interface Dialog {
  text: string;
  kind: 'confirm' | 'notice';
  /** The question leads to something that cannot be undone: "取消" takes the focus, not "确定". */
  destructive: boolean;
  resolve: (answer: boolean) => void;
}

/** The button of a box that has the focus when it opens. */
export const dialogFocus = (d: Pick<Dialog, 'kind' | 'destructive'>): 'ok' | 'cancel' =>
  d.kind === 'confirm' && d.destructive ? 'cancel' : 'ok';

export function createChromeStore() {
  const state = reactive({
    view: 'tools' as ViewName,
    /** The tool whose drawer is open ("" = none). */
    selectedId: '',
    toast: null as Toast | null,
    dialog: null as Dialog | null,
  });

  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  function showToast(text: string, kind: ToastKind = '') {
    state.toast = { text, kind };
    // A new toast restarts the clock: the one it replaced must not take it off the line early.
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      state.toast = null;
    }, TOAST_MS);
  }

  function openDialog(text: string, kind: Dialog['kind'], destructive = false): Promise<boolean> {
    state.dialog?.resolve(false);
    return new Promise((resolve) => {
      state.dialog = { text, kind, destructive, resolve };
    });
  }
  const confirmBox = (text: string, options: { destructive?: boolean } = {}) =>
    openDialog(text, 'confirm', options.destructive === true);
  const messageBox = (text: string) => openDialog(text, 'notice').then(() => undefined);
  function answerDialog(answer: boolean) {
    const d = state.dialog;
    if (!d) return;
    state.dialog = null;
    d.resolve(d.kind === 'notice' ? true : answer);
  }

  function setView(view: ViewName) {
    state.view = view;
  }
  function openDrawer(id: string) {
    state.selectedId = id;
  }
  function closeDrawer() {
    state.selectedId = '';
  }

  return { state, showToast, confirmBox, messageBox, answerDialog, setView, openDrawer, closeDrawer };
}

export type ChromeStore = ReturnType<typeof createChromeStore>;
