// The client's own update as the page holds it (merged "app:update" reports) and the banner's and
// overlay's actions. The rules (merge, when the banner and the overlay show) are in logic/update.
import { computed, reactive, ref } from 'vue';
import { errorText, type Bridge } from '../bridge';
import type { Translate } from '../i18n';
import { bannerShown, initialUpdateState, mergeUpdate, overlayShown } from '../logic/update';
import type { UpdateState } from '../types';
import type { ChromeStore } from './chrome';

export function createClientUpdateStore(bridge: Bridge, chrome: Pick<ChromeStore, 'showToast' | 'confirmBox'>, t: Translate) {
  const update = ref<UpdateState>(initialUpdateState());
  const state = reactive({ update, bannerDismissed: false });

  const showBanner = computed(() => bannerShown(state.update, state.bannerDismissed));
  const showOverlay = computed(() => overlayShown(state.update));

  function mergeUpdateReport(report: Partial<UpdateState> | null | undefined) {
    const outcome = mergeUpdate(update.value, report, state.bannerDismissed);
    state.bannerDismissed = outcome.dismissed;
    if (outcome.toast) chrome.showToast(outcome.toast.text === '新版本已就绪，重启后生效' ? t(outcome.toast.text) : outcome.toast.text, outcome.toast.kind);
  }

  async function retryUpdate() {
    try {
      mergeUpdateReport(await bridge.call('CheckAppUpdate'));
    } catch (e) {
      chrome.showToast(t('检查更新失败：{e}', { e: errorText(e) }), 'err');
    }
  }
  async function skipUpdate() {
    const latest = state.update.latest;
    if (!latest) return;
    if (!(await chrome.confirmBox(t('跳过 v{v}？\n\n之后再出更新时仍会提醒你。', { v: latest })))) return;
    try {
      await bridge.call('SkipAppVersion', latest);
    } catch (e) {
      chrome.showToast(t('操作失败：{e}', { e: errorText(e) }), 'err');
      return;
    }
    state.bannerDismissed = true;
    chrome.showToast(t('已跳过 v{v}', { v: latest }));
  }
  async function restartApp() {
    try {
      await bridge.call('RestartApp');
    } catch (e) {
      chrome.showToast(t('重启失败：{e}，请手动关闭再打开', { e: errorText(e) }), 'err');
    }
  }
  function closeBanner() {
    state.bannerDismissed = true;
  }

  return { state, showBanner, showOverlay, mergeUpdateReport, retryUpdate, skipUpdate, restartApp, closeBanner };
}

export type ClientUpdateStore = ReturnType<typeof createClientUpdateStore>;
