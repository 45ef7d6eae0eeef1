// The tool list, the categories and every tool's progress record; the listing filter; the tool
// actions raised by cards, the drawer and the downloads view; the catalog's sync and the reloads
// after a catalog or data-folder change. Each action shows the toasts its outcome calls for.
import { computed, reactive, ref, shallowRef } from 'vue';
import { errorText, type Bridge } from '../bridge';
import type { Translate } from '../i18n';
import { categoryCounts, listTools } from '../logic/listing';
import { buildSearchIndex, type SearchIndex } from '../logic/search';
import { activeCount, acceptsReport, afterCancel, clearFinished, mergeProgress, pruneProgress, queuedRecord } from '../logic/progress';
import { fromToolTable, withDefaults, type AutoUpdateEvent, type Category, type OpenRequest, type ProgressRecord, type SyncEvent, type ToolView } from '../types';
import type { ChromeStore } from './chrome';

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
  | 'browse'
  | 'rollback'
  | 'hold';

export interface ToolsDeps {
  chrome: ChromeStore;
  t: Translate;
  /** Reads the settings and the client's information again (a catalog change alters both). */
  reloadSettings: () => Promise<void>;
}

export function createToolsStore(bridge: Bridge, { chrome, t, reloadSettings }: ToolsDeps) {
  const tools = shallowRef<ToolView[]>([]);
  const categories = shallowRef<Category[]>([]);
  const progress = ref<Record<string, ProgressRecord>>({});
  const state = reactive({
    /** Search text; a category `Name` ("" = all). */
    search: '',
    category: '',
    tools,
    categories,
    progress,
    syncBusy: false,
    locatingId: '',
  });
  const { showToast } = chrome;

  // Made once per tool list, not per keystroke; the first search after a new list makes it, unless
  // the page had an idle moment since (see reloadTools).
  const searchIndex = computed<SearchIndex>((previous) => buildSearchIndex(state.tools, previous));
  const listed = computed(() => {
    const searching = !state.category && state.search.trim() !== '';
    return listTools(state.tools, state.category, state.search, state.categories, searching ? searchIndex.value : undefined);
  });
  const counts = computed(() => categoryCounts(state.tools, state.categories));
  const installedCount = computed(() => state.tools.filter((t) => t.Installed).length);
  const updatableCount = computed(() => state.tools.filter((t) => t.HasUpdate).length);
  const downloadCount = computed(() => activeCount(state.progress));
  const selectedTool = computed(() => {
    const id = chrome.state.selectedId;
    return id ? state.tools.find((t) => t.ID === id) ?? null : null;
  });
  const drawerShown = computed(() => chrome.state.view === 'tools' && selectedTool.value !== null);

  // ---- reloads ----
  // Reloads overlap (events, actions, the focus check), and the client may answer them out of order.
  // Each read, of the whole list or of some tools, is numbered; an answer older than what is shown
  // is dropped, so a late answer cannot put back a list or a tool from before a change (and prune a
  // record queued since). `toolShown` holds, per tool, the newest read of that tool alone applied
  // since the last whole list.
  let reloadsAsked = 0;
  let toolsShown = 0;
  let categoriesShown = 0;
  const toolShown = new Map<string, number>();

  // After a new list or tool views: the drawer of a tool that has gone closes, and progress records
  // that nothing will finish go.
  function afterToolsChanged() {
    if (chrome.state.selectedId && !tools.value.some((t) => t.ID === chrome.state.selectedId)) chrome.closeDrawer();
    progress.value = pruneProgress(progress.value, tools.value);
  }

  async function reloadTools() {
    const seq = ++reloadsAsked;
    try {
      const table = await bridge.call('GetToolTable');
      if (seq > toolsShown) {
        toolsShown = seq;
        const next = fromToolTable(table);
        if (toolShown.size) {
          // A tool read alone after this list was asked stays as that read showed it.
          const current = new Map(tools.value.map((t) => [t.ID, t]));
          for (let i = 0; i < next.length; i++) {
            if ((toolShown.get(next[i].ID) ?? 0) > seq) next[i] = current.get(next[i].ID) ?? next[i];
          }
          for (const [id, at] of toolShown) if (at <= seq) toolShown.delete(id);
        }
        tools.value = next;
        // The search index is made when the page is next idle, after the list has been painted.
        if (typeof requestIdleCallback === 'function') requestIdleCallback(() => void searchIndex.value);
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
    afterToolsChanged();
  }

  /**
   * Reads the views of the given tools alone and puts them in place in the list (a tool no longer
   * listed leaves it): what a change to some tools needs, instead of the whole list.
   */
  async function refreshTools(ids: readonly string[]) {
    if (!ids.length) return;
    const seq = ++reloadsAsked;
    let views;
    try {
      views = (await bridge.call('GetToolViews', [...ids])) ?? [];
    } catch {
      showToast(t('读取工具列表失败'), 'err');
      return;
    }
    if (seq <= toolsShown) return; // a whole list asked since has shown these tools already
    const fresh = new Map(views.map((v) => [v.ID, withDefaults(v)]));
    const asked = new Set(ids.filter((id) => (toolShown.get(id) ?? 0) < seq));
    if (!asked.size) return;
    const next: ToolView[] = [];
    for (const tool of tools.value) {
      if (!asked.has(tool.ID)) next.push(tool);
      else if (fresh.has(tool.ID)) next.push(fresh.get(tool.ID)!);
    }
    for (const id of asked) toolShown.set(id, seq);
    tools.value = next;
    afterToolsChanged();
  }

  const reloadAll = async () => {
    await reloadTools();
    await reloadSettings();
  };

  // ---- events ----
  // Tools whose install the user cancelled and the client has not yet wound down (see afterCancel).
  const cancelling = new Set<string>();
  // Tools whose roll-back call is under way: its own answer says how it went.
  const rollingBack = new Set<string>();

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
      if (rollingBack.has(report.toolId)) {
        // told by the roll-back's own answer
      } else if (merged.auto) {
        const name = tools.value.find((t) => t.ID === report.toolId)?.Name || report.toolId;
        showToast(t('{name} 已自动更新完成', { name }), 'ok');
      } else {
        showToast(t('安装完成，可以使用了'), 'ok');
      }
      void refreshTools([report.toolId]);
    }
  }

  async function onCatalogSynced(p: SyncEvent | null) {
    await reloadAll();
    if (p?.ok === false) showToast(t('内容更新失败：{m}', { m: p?.message ? t(p.message) : t('请稍后重试') }), 'err');
  }

  async function onCatalogUpdated(p: SyncEvent | null) {
    await reloadAll();
    showToast(p?.message || t('工具内容已更新'), 'ok');
  }

  function onAutoUpdate(p: AutoUpdateEvent | null) {
    const count = Number(p?.count ?? 0);
    if (count > 0) showToast(t('检测到 {n} 个工具需要更新，正在自动更新…', { n: count }), 'ok');
  }

  /**
   * A click on a desktop notification ("ui:open"): the tool's drawer over the tools view, or the view
   * the request names (the downloads view for several tools, the settings view for a client update).
   */
  async function onOpen(p: OpenRequest | null) {
    const id = typeof p?.toolId === 'string' ? p.toolId : '';
    if (id) {
      // The notification may be about a tool the list shown does not hold yet (a catalog change).
      if (!tools.value.some((t) => t.ID === id)) await reloadTools();
      chrome.setView('tools');
      if (tools.value.some((t) => t.ID === id)) chrome.openDrawer(id);
      return;
    }
    const view = p?.view;
    chrome.setView(view === 'downloads' || view === 'settings' ? view : 'tools');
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
      setTimeout(() => void refreshTools([tool.ID]), LAUNCH_RELOAD_MS);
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
    await refreshTools([tool.ID]);
  }

  async function uninstall(tool: ToolView) {
    if (!(await chrome.confirmBox(t('确定卸载「{name}」？工具文件将被删除。', { name: tool.Name }), { destructive: true }))) return;
    try {
      await bridge.call('UninstallTool', tool.ID);
    } catch (e) {
      // The client refuses while the tool runs or installs; its reason is what the user needs.
      showToast(t('卸载失败：{e}', { e: errorText(e) }), 'err');
      return;
    }
    chrome.closeDrawer();
    showToast(t('已卸载'), 'ok');
    await refreshTools([tool.ID]);
  }

  async function rollback(tool: ToolView) {
    const v = tool.PreviousVersion ?? '';
    const question = t('确定把「{name}」回退到 v{v}？当前的 v{cur} 会保留为旧版本，并暂停这个工具的自动更新。', {
      name: tool.Name,
      v,
      cur: tool.InstalledVersion,
    });
    if (!(await chrome.confirmBox(question))) return;
    rollingBack.add(tool.ID);
    try {
      await bridge.call('RollbackTool', tool.ID);
      showToast(t('已回退到 v{v}，已暂停自动更新', { v }), 'ok');
    } catch (e) {
      // The client refuses while the tool runs or installs, or when the kept files are gone.
      showToast(t('回退失败：{e}', { e: errorText(e) }), 'err');
    } finally {
      rollingBack.delete(tool.ID);
    }
    await refreshTools([tool.ID]);
  }

  async function hold(tool: ToolView) {
    const on = !tool.Held;
    try {
      await bridge.call('SetUpdateHold', tool.ID, on);
      showToast(on ? t('已暂停「{name}」的自动更新', { name: tool.Name }) : t('已恢复「{name}」的自动更新', { name: tool.Name }), 'ok');
    } catch (e) {
      showToast(t('设置失败：{e}', { e: errorText(e) }), 'err');
    }
    await refreshTools([tool.ID]);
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
    await refreshTools([tool.ID]);
  }

  async function pick(tool: ToolView) {
    try {
      const r = await bridge.call('PickToolProgram', tool.ID);
      if (r?.ok) showToast(r.message || t('已记住程序位置'), 'ok');
      else if (r?.message && !r.message.includes('取消')) showToast(r.message, 'err');
    } catch (e) {
      showToast(t('选择程序失败：{e}', { e: errorText(e) }), 'err');
    }
    await refreshTools([tool.ID]);
  }

  async function clearProgram(tool: ToolView) {
    try {
      await bridge.call('ClearToolProgram', tool.ID);
      showToast(t('已清除程序位置记录'), 'ok');
    } catch (e) {
      showToast(t('清除失败：{e}', { e: errorText(e) }), 'err');
    }
    await refreshTools([tool.ID]);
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
        chrome.closeDrawer();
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
        chrome.openDrawer(tool.ID);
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
      case 'rollback':
        return rollback(tool);
      case 'hold':
        return hold(tool);
    }
  }

  // ---- listing ----
  function selectCategory(name: string) {
    state.category = name;
    state.search = '';
    chrome.setView('tools');
  }
  function setSearch(text: string) {
    state.search = text;
    state.category = '';
  }

  // ---- catalog ----
  async function sync() {
    if (state.syncBusy) return;
    state.syncBusy = true;
    try {
      const changed = await bridge.call('CheckCatalogUpdate');
      await reloadAll();
      if (changed === true) showToast(t('已同步到最新内容'), 'ok');
      else showToast(t('已是最新内容，无需更新'));
    } catch (e) {
      showToast(t('同步失败：{e}', { e: t(errorText(e)) }), 'err');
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
    await reloadAll();
    showToast(t('工具内容已更新'), 'ok');
  }

  // The settings view's one-off operations changed the catalog or moved the data folder.
  const synced = () => reloadAll();
  async function migrated() {
    await reloadAll();
    showToast(t('存储位置已更新'), 'ok');
  }

  return {
    state,
    listed,
    searchIndex,
    counts,
    installedCount,
    updatableCount,
    downloadCount,
    selectedTool,
    drawerShown,
    reloadTools,
    refreshTools,
    onProgress,
    onCatalogSynced,
    onCatalogUpdated,
    onAutoUpdate,
    onOpen,
    act,
    selectCategory,
    setSearch,
    sync,
    refresh,
    onFocus,
    synced,
    migrated,
  };
}

export type ToolsStore = ReturnType<typeof createToolsStore>;
