// The client's settings and its own information (version, folders), what the page derives from them
// (theme, density, animations, compact layout, language) and the settings view's save.
import { computed, reactive, ref, shallowRef } from 'vue';
import { errorText, type Bridge, type Events } from '../bridge';
import { translate, type Vars } from '../i18n';
import type { AppInfo, Config, ToastKind } from '../types';
import type { ChromeStore } from './chrome';

export interface SettingsOptions {
  /** Whether the system prefers a light colour scheme (read when the theme is applied). */
  prefersLight?: () => boolean;
}

export function createSettingsStore(bridge: Bridge, chrome: Pick<ChromeStore, 'showToast'>, options: SettingsOptions = {}) {
  const settings = shallowRef<Config>({});
  const info = shallowRef<AppInfo>({});
  const prefersLight = ref(options.prefersLight?.() ?? false);
  const state = reactive({ settings, info });

  const compact = computed(() => state.settings.compactUi === true);
  const themeSetting = computed(() => (state.settings.theme as string) || 'dark');
  const theme = computed(() => {
    const t = themeSetting.value;
    if (t === 'system') return prefersLight.value ? 'light' : 'dark';
    return t === 'light' ? 'light' : 'dark';
  });
  const density = computed(() => (state.settings.density === 'compact' ? 'compact' : 'comfy'));
  const noAnim = computed(() => state.settings.animations === false);

  /** A page text in the chosen language (English for "en"); values are filled in as given. */
  const t = (text: string, vars?: Vars) => translate(state.settings.language as string | undefined, text, vars);

  async function reloadSettings() {
    const [cfg, appInfo] = await Promise.allSettled([bridge.call('GetConfig'), bridge.call('AppInfo')]);
    if (cfg.status === 'fulfilled') settings.value = cfg.value ?? {};
    if (appInfo.status === 'fulfilled') info.value = appInfo.value ?? {};
  }

  /**
   * Saves a partial settings record. A refusal shows the client's text (for example "开机自动启动设置
   * 失败：…") and reloads the settings, so every control shows what is stored; false tells the view
   * to take its local copies back from there.
   */
  async function save(partial: Record<string, unknown>): Promise<boolean> {
    savesUnderWay++;
    try {
      await bridge.call('SaveConfig', partial);
    } catch (e) {
      heldNotice = null;
      // The client's fixed refusals (a proxy address it cannot use) have English entries.
      chrome.showToast(t(errorText(e)), 'err');
      await reloadSettings();
      return false;
    } finally {
      savesUnderWay--;
    }
    await reloadSettings();
    const notice = heldNotice;
    heldNotice = null;
    if (notice) chrome.showToast(notice.text, notice.kind);
    else chrome.showToast(t('设置已保存'), 'ok');
    return true;
  }

  // The client's notices: a save can be written and still leave something undone (a start at login
  // that could not be registered), and a fetched catalog can be refused. A notice that arrives
  // before a save's answer takes the place of "设置已保存", which would otherwise cover it at once.
  // Fixed notices have English entries; others stay as sent.
  let savesUnderWay = 0;
  let heldNotice: { text: string; kind: ToastKind } | null = null;
  function onNotice(payload: Events['ui:notice']) {
    const text = t(payload?.message ?? '');
    if (!text) return;
    const kind: ToastKind = payload?.level === 'error' ? 'err' : '';
    if (savesUnderWay > 0) heldNotice = { text, kind };
    else chrome.showToast(text, kind);
  }

  function setPrefersLight(light: boolean) {
    prefersLight.value = light;
  }

  return { state, compact, themeSetting, theme, density, noAnim, t, reloadSettings, save, onNotice, setPrefersLight };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;
