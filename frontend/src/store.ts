// All page state and every action the views ask for. Views read `state` and the getters, and report
// user actions back through `act` (tool actions) or the named functions below; nothing else changes
// the state. Calls go through the bridge; each action shows the toasts its outcome calls for.
import { computed, reactive, shallowRef, ref } from 'vue';
import { errorText, windowBridge, type Bridge, type Events, type Operations, type OpName } from './bridge';
import { activeCount, acceptsReport, afterCancel, clearFinished, mergeProgress, pruneProgress, queuedRecord } from './state/progress';
import { categoryCounts, listTools } from './state/listing';
import { bannerShown, initialUpdateState, mergeUpdate, overlayShown } from './state/update';
import { translate, type Vars } from './i18n';
import type {
  AppInfo,
  Category,
  Config,
  ProgressRecord,
  Toast,
  ToastKind,
  ToolView,
  UpdateState,
  ViewName,
} from './types';

export const TOAST_MS = 2600;
/** How long after a launch the tools are read again, so that the tool shows as running. */
export const LAUNCH_RELOAD_MS = 400;

export type ToolAction =
  | 'open'
  | 'close'
  | 'install'
  | 'launch'
  | 'kill'
  | 'uninstall'
  | 'opendir'
  | 'locate'
  | 'pick'
  | 'clearprog'
  | 'cancel'
  | 'cleardone'
  | 'browse';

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

export interface StoreOptions {
  /** Whether the system prefers a light colour scheme (read when the theme is applied). */
  prefersLight?: () => boolean;
}

export function createStore(bridge: Bridge, options: StoreOptions = {}) {
  const tools = shallowRef<ToolView[]>([]);
  const categories = shallowRef<Category[]>([]);
  const progress = ref<Record<string, ProgressRecord>>({});
  const settings = shallowRef<Config>({});
  const info = shallowRef<AppInfo>({});
  const update = ref<UpdateState>(initialUpdateState());
  const prefersLight = ref(options.prefersLight?.() ?? false);

  const state = reactive({
    view: 'tools' as ViewName,
    search: '',
    category: '',
    tools,
    categories,
    progress,
    selectedId: '',
    settings,
    info,
    toast: null as Toast | null,
    syncBusy: false,
    locatingId: '',
    update,
    bannerDismissed: false,
    dialog: null as Dialog | null,
  });

  // ---- derived values ----
  const listed = computed(() => listTools(state.tools, state.category, state.search, state.categories));
  const counts = computed(() => categoryCounts(state.tools, state.categories));
  const installedCount = computed(() => state.tools.filter((t) => t.Installed).length);
  const updatableCount = computed(() => state.tools.filter((t) => t.HasUpdate).length);
  const downloadCount = computed(() => activeCount(state.progress));
  const selectedTool = computed(() => (state.selectedId ? state.tools.find((t) => t.ID === state.selectedId) ?? null : null));
  const drawerShown = computed(() => state.view === 'tools' && selectedTool.value !== null);
  const compact = computed(() => state.settings.compactUi === true);
  const themeSetting = computed(() => (state.settings.theme as string) || 'dark');
  const theme = computed(() => {
    const t = themeSetting.value;
    if (t === 'system') return prefersLight.value ? 'light' : 'dark';
    return t === 'light' ? 'light' : 'dark';
  });
  const density = computed(() => (state.settings.density === 'compact' ? 'compact' : 'comfy'));
  const noAnim = computed(() => state.settings.animations === false);
  const showBanner = computed(() => bannerShown(state.update, state.bannerDismissed));
  const showOverlay = computed(() => overlayShown(state.update));

  /** A page text in the chosen language (English for "en"); values are filled in as given. */
  const t = (text: string, vars?: Vars) => translate(state.settings.language as string | undefined, text, vars);

  // ---- toast and dialogs ----
  function showToast(text: string, kind: ToastKind = '') {
    state.toast = { text, kind };
    // Every toast has its own timer, and whichever runs out clears the line, whatever shows then.
    setTimeout(() => {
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

  // ---- reloads ----
  // Reloads overlap (events, actions, the focus check), and the client may answer them out of order.
  // Each reload is numbered; an answer older than the one shown is dropped, so a late answer cannot
  // put back a list from before a change (and prune a record queued since).
  let reloadsAsked = 0;
  let toolsShown = 0;
  let categoriesShown = 0;
  async function reloadTools() {
    const seq = ++reloadsAsked;
    try {
      const list = await bridge.call('GetTools');
      if (seq > toolsShown) {
        toolsShown = seq;
        tools.value = list ?? [];
      }
    } catch {
      showToast(t('读取工具列表失败'), 'err');
    }
    let cats: Category[] = [];
    try {
      cats = (await bridge.call('GetCategories')) ?? [];
    } catch {
      cats = [];
    }
    if (seq > categoriesShown) {
      categoriesShown = seq;
      categories.value = cats;
    }
    if (state.selectedId && !tools.value.some((t) => t.ID === state.selectedId)) state.selectedId = '';
    progress.value = pruneProgress(progress.value, tools.value);
  }

  async function reloadSettings() {
    const [cfg, appInfo] = await Promise.allSettled([bridge.call('GetConfig'), bridge.call('AppInfo')]);
    if (cfg.status === 'fulfilled') settings.value = cfg.value ?? {};
    if (appInfo.status === 'fulfilled') info.value = appInfo.value ?? {};
  }

  const reloadBoth = async () => {
    await reloadTools();
    await reloadSettings();
  };

  // ---- events ----
  // Tools whose install the user cancelled and the client has not yet wound down (see afterCancel).
  const cancelling = new Set<string>();

  function onProgress(report: Partial<ProgressRecord> | null) {
    if (!acceptsReport(report)) return;
    if (cancelling.has(report.toolId)) {
      const outcome = afterCancel(report.phase);
      if (outcome === 'hold') return;
      cancelling.delete(report.toolId);
      if (outcome === 'close') return;
    }
    const merged = mergeProgress(progress.value[report.toolId], report);
    progress.value[report.toolId] = merged;
    if (report.phase === 'error') {
      showToast(t('{id}：{m}', { id: report.toolId, m: merged.message ?? '' }), 'err');
    } else if (report.phase === 'installed') {
      if (merged.auto) {
        const name = tools.value.find((t) => t.ID === report.toolId)?.Name || report.toolId;
        showToast(t('{name} 已自动更新完成', { name }), 'ok');
      } else {
        showToast(t('安装完成，可以使用了'), 'ok');
      }
      void reloadTools();
    }
  }

  function mergeUpdateReport(report: Partial<UpdateState> | null | undefined) {
    const outcome = mergeUpdate(update.value, report, state.bannerDismissed);
    state.bannerDismissed = outcome.dismissed;
    if (outcome.toast) showToast(outcome.toast.text === '新版本已就绪，重启后生效' ? t(outcome.toast.text) : outcome.toast.text, outcome.toast.kind);
  }

  // ---- tool actions ----
  function install(tool: ToolView) {
    cancelling.delete(tool.ID);
    progress.value[tool.ID] = queuedRecord(tool);
    bridge.call('InstallTool', tool.ID).catch((e) => showToast(t('下载失败：{e}', { e: errorText(e) }), 'err'));
  }

  async function launch(tool: ToolView) {
    try {
      await bridge.call('LaunchTool', tool.ID);
      setTimeout(() => void reloadTools(), LAUNCH_RELOAD_MS);
    } catch (e) {
      showToast(t('启动失败：{e}', { e: errorText(e) }), 'err');
    }
  }

  async function kill(tool: ToolView) {
    try {
      await bridge.call('KillTool', tool.ID);
    } catch {
      return;
    }
    await reloadTools();
  }

  async function uninstall(tool: ToolView) {
    if (!(await confirmBox(t('确定卸载「{name}」？工具文件将被删除。', { name: tool.Name }), { destructive: true }))) return;
    try {
      await bridge.call('UninstallTool', tool.ID);
    } catch (e) {
      // The client refuses while the tool runs or installs; its reason is what the user needs.
      showToast(t('卸载失败：{e}', { e: errorText(e) }), 'err');
      return;
    }
    state.selectedId = '';
    showToast(t('已卸载'), 'ok');
    await reloadTools();
  }

  async function locate(tool: ToolView) {
    if (state.locatingId) return;
    state.locatingId = tool.ID;
    try {
      const r = await bridge.call('LocateToolProgram', tool.ID);
      if (r?.ok) showToast(t('已定位到程序：{p}', { p: r.path ?? '' }), 'ok');
      else showToast(r?.message || t('没能自动找到程序，请手动选择'), 'err');
    } catch (e) {
      showToast(t('定位失败：{e}', { e: errorText(e) }), 'err');
    }
    state.locatingId = '';
    await reloadTools();
  }

  async function pick(tool: ToolView) {
    try {
      const r = await bridge.call('PickToolProgram', tool.ID);
      if (r?.ok) showToast(r.message || t('已记住程序位置'), 'ok');
      else if (r?.message && !r.message.includes('取消')) showToast(r.message, 'err');
    } catch (e) {
      showToast(t('选择程序失败：{e}', { e: errorText(e) }), 'err');
    }
    await reloadTools();
  }

  async function clearProgram(tool: ToolView) {
    try {
      await bridge.call('ClearToolProgram', tool.ID);
      showToast(t('已清除程序位置记录'), 'ok');
    } catch (e) {
      showToast(t('清除失败：{e}', { e: errorText(e) }), 'err');
    }
    await reloadTools();
  }

  function cancel(tool: ToolView) {
    const id = tool.ID;
    cancelling.add(id);
    // Nothing was stopped (no download was running): reports that follow are real work again.
    bridge.call('CancelInstall', id).then(
      (stopped) => {
        if (stopped !== true) cancelling.delete(id);
      },
      () => cancelling.delete(id),
    );
    const held = progress.value[tool.ID];
    progress.value[tool.ID] = { ...(held ?? { toolId: tool.ID }), phase: 'canceled', message: '已取消' };
  }

  function openDir(id: string) {
    bridge.call('OpenToolDir', id).catch(() => {});
  }

  /** Carries out a named action raised by a card, the drawer or the downloads view. */
  function act(action: ToolAction, tool?: ToolView | null): Promise<void> | void {
    switch (action) {
      case 'close':
        state.selectedId = '';
        return;
      case 'cleardone':
        progress.value = clearFinished(progress.value, tools.value);
        return;
      case 'browse':
        return openDir('');
    }
    if (!tool) return;
    switch (action) {
      case 'open':
        state.selectedId = tool.ID;
        return;
      case 'install':
        return install(tool);
      case 'launch':
        return launch(tool);
      case 'kill':
        return kill(tool);
      case 'uninstall':
        return uninstall(tool);
      case 'opendir':
        return openDir(tool.ID);
      case 'locate':
        return locate(tool);
      case 'pick':
        return pick(tool);
      case 'clearprog':
        return clearProgram(tool);
      case 'cancel':
        return cancel(tool);
    }
  }

  // ---- settings view ----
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
      showToast(errorText(e), 'err');
      await reloadSettings();
      return false;
    } finally {
      savesUnderWay--;
    }
    await reloadSettings();
    const notice = heldNotice;
    heldNotice = null;
    if (notice) showToast(notice.text, notice.kind);
    else showToast(t('设置已保存'), 'ok');
    return true;
  }
  // The client's notices: a save can be written and still leave something undone (a start at login
  // that could not be registered). Such a notice arrives before the save's answer and takes the
  // place of "设置已保存", which would otherwise cover it at once.
  let savesUnderWay = 0;
  let heldNotice: { text: string; kind: ToastKind } | null = null;
  function onNotice(payload: Events['ui:notice']) {
    const text = payload?.message ?? '';
    if (!text) return;
    const kind: ToastKind = payload?.level === 'error' ? 'err' : '';
    if (savesUnderWay > 0) heldNotice = { text, kind };
    else showToast(text, kind);
  }
  const synced = () => reloadBoth();
  async function migrated() {
    await reloadBoth();
    showToast(t('存储位置已更新'), 'ok');
  }

  // ---- update banner and overlay ----
  async function retryUpdate() {
    try {
      mergeUpdateReport(await bridge.call('CheckAppUpdate'));
    } catch (e) {
      showToast(t('检查更新失败：{e}', { e: errorText(e) }), 'err');
    }
  }
  async function skipUpdate() {
    const latest = state.update.latest;
    if (!latest) return;
    if (!(await confirmBox(t('跳过 v{v}？\n\n之后再出更新时仍会提醒你。', { v: latest })))) return;
    try {
      await bridge.call('SkipAppVersion', latest);
    } catch (e) {
      showToast(t('操作失败：{e}', { e: errorText(e) }), 'err');
      return;
    }
    state.bannerDismissed = true;
    showToast(t('已跳过 v{v}', { v: latest }));
  }
  async function restartApp() {
    try {
      await bridge.call('RestartApp');
    } catch (e) {
      showToast(t('重启失败：{e}，请手动关闭再打开', { e: errorText(e) }), 'err');
    }
  }
  function closeBanner() {
    state.bannerDismissed = true;
  }

  // ---- shell ----
  function setView(view: ViewName) {
    state.view = view;
  }
  function selectCategory(name: string) {
    state.category = name;
    state.search = '';
    state.view = 'tools';
  }
  function setSearch(text: string) {
    state.search = text;
    state.category = '';
  }

  async function sync() {
    if (state.syncBusy) return;
    state.syncBusy = true;
    try {
      const changed = await bridge.call('CheckCatalogUpdate');
      await reloadBoth();
      if (changed === true) showToast(t('已同步到最新内容'), 'ok');
      else showToast(t('已是最新内容，无需更新'));
    } catch (e) {
      showToast(t('同步失败：{e}', { e: errorText(e) }), 'err');
    } finally {
      state.syncBusy = false;
    }
  }

  function refresh() {
    void reloadTools();
    void reloadSettings();
    showToast(t('已刷新'));
  }

  async function onFocus() {
    let changed: boolean;
    try {
      changed = await bridge.call('CheckCatalogUpdate');
    } catch {
      return;
    }
    if (changed !== true) return;
    await reloadBoth();
    showToast(t('工具内容已更新'), 'ok');
  }

  function setPrefersLight(light: boolean) {
    prefersLight.value = light;
  }

  /** Start-up: first the data, then the subscriptions, in the order the client expects. */
  async function start() {
    await reloadTools();
    await reloadSettings();
    bridge.on('app:update', (p) => mergeUpdateReport(p));
    try {
      mergeUpdateReport(await bridge.call('AppUpdaterState'));
    } catch {
      // The client may not offer updates; the banner simply stays hidden.
    }
    bridge.on('tool:progress', onProgress);
    bridge.on('tool:changed', () => void reloadTools());
    bridge.on('ui:changed', () => void reloadSettings());
    bridge.on('ui:notice', onNotice);
    bridge.on('catalog:synced', async (p) => {
      await reloadBoth();
      if (p?.ok === false) showToast(t('内容更新失败：{m}', { m: p?.message || t('请稍后重试') }), 'err');
    });
    bridge.on('catalog:updated', async (p) => {
      await reloadBoth();
      showToast(p?.message || t('工具内容已更新'), 'ok');
    });
    bridge.on('tool:autoupdate', (p) => {
      const count = Number(p?.count ?? 0);
      if (count > 0) showToast(t('检测到 {n} 个工具需要更新，正在自动更新…', { n: count }), 'ok');
    });
  }

  /** A call to the client for views with operations of their own (the settings view). */
  const call = <K extends OpName>(name: K, ...args: Operations[K][0]): Promise<Operations[K][1]> => bridge.call(name, ...args);

  return {
    state,
    t,
    call,
    // derived
    listed,
    counts,
    installedCount,
    updatableCount,
    downloadCount,
    selectedTool,
    drawerShown,
    compact,
    theme,
    themeSetting,
    density,
    noAnim,
    showBanner,
    showOverlay,
    // actions
    start,
    reloadTools,
    reloadSettings,
    onProgress,
    mergeUpdateReport,
    act,
    save,
    synced,
    migrated,
    retryUpdate,
    skipUpdate,
    restartApp,
    closeBanner,
    setView,
    selectCategory,
    setSearch,
    sync,
    refresh,
    onFocus,
    setPrefersLight,
    showToast,
    confirmBox,
    messageBox,
    answerDialog,
  };
}

export type Store = ReturnType<typeof createStore>;

let current: Store | null = null;

/** The page's one store, made on first use with the client's bridge. */
export function useStore(): Store {
  if (!current) {
    const media = typeof window !== 'undefined' && window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null;
    current = createStore(windowBridge(), { prefersLight: () => media?.matches ?? false });
  }
  return current;
}
