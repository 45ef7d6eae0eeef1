// What the settings view holds locally, what each save sends and the view's one-off operations
// (catalog check, update check, skip, restart, data move). The operations report through the web
// view's own blocking message and confirmation boxes, passed in so they can be exercised here.
import type { Operations } from '../bridge';
import { zh, type Translate } from '../i18n';
import type { ImportResult } from '../types';

export type ConfigRecord = Record<string, unknown>;

// Number fields keep what was typed (text from an input, or a number); conversion happens on save.
export interface SettingsLocal {
  concurrency: number | string;
  limitKBps: number | string;
  retry: number | string;
  keepArchive: boolean;
  keepPrevious: boolean;
  autoUpdateTools: boolean;
  autoStart: boolean;
  minimizeTray: boolean;
  closeToTray: boolean;
  notifications: boolean;
  language: string;
  autoSync: boolean;
  autoSyncSec: number;
  compactUi: boolean;
  edgeHide: boolean;
  edgeHideDelayMs: number;
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export function localFromConfig(cfg: ConfigRecord | null | undefined): SettingsLocal {
  const c = cfg ?? {};
  return {
    concurrency: num(c.concurrency) ?? 2,
    limitKBps: num(c.limitKBps) ?? 0,
    retry: num(c.retry) ?? 3,
    keepArchive: c.keepArchive === true,
    keepPrevious: c.keepPrevious !== false,
    autoUpdateTools: c.disableAutoUpdate !== true,
    autoStart: c.autoStart === true,
    minimizeTray: c.minimizeTray === true,
    closeToTray: c.closeToTray === true,
    notifications: c.notifications !== false,
    language: typeof c.language === 'string' && c.language ? c.language : 'zh-CN',
    autoSync: c.disableAutoSync !== true,
    autoSyncSec: num(c.autoSyncSec) || 30,
    compactUi: c.compactUi === true,
    edgeHide: c.edgeHide === true,
    edgeHideDelayMs: num(c.edgeHideDelayMs) || 600,
  };
}

// The field's text as a number; an empty field is 0. Text that is no number at all (an input of
// type number never yields one, but a stored value might) is sent as 0 too, since JSON has no NaN
// and the client ignores 0 for these keys.
export function fieldNumber(v: number | string): number {
  const n = typeof v === 'number' ? v : Number(String(v).trim());
  return Number.isFinite(n) ? n : 0;
}

export function savedRecord(local: SettingsLocal, extra: ConfigRecord = {}): ConfigRecord {
  return {
    concurrency: fieldNumber(local.concurrency),
    limitKBps: fieldNumber(local.limitKBps),
    retry: fieldNumber(local.retry),
    keepArchive: local.keepArchive,
    keepPrevious: local.keepPrevious,
    disableAutoUpdate: !local.autoUpdateTools,
    autoStart: local.autoStart,
    minimizeTray: local.minimizeTray,
    closeToTray: local.closeToTray,
    notifications: local.notifications,
    language: local.language,
    disableAutoSync: !local.autoSync,
    autoSyncSec: fieldNumber(local.autoSyncSec) || 30,
    compactUi: local.compactUi,
    edgeHide: local.edgeHide,
    edgeHideDelayMs: fieldNumber(local.edgeHideDelayMs) || 600,
    ...extra,
  };
}

// The controls that read the settings record directly instead of a local copy.
export function chosenTheme(cfg: ConfigRecord): 'dark' | 'light' | 'system' | '' {
  const t = cfg.theme;
  if (t === 'dark' || t === undefined || t === null || t === '') return 'dark';
  if (t === 'light' || t === 'system') return t;
  return '';
}
export function chosenDensity(cfg: ConfigRecord): 'comfy' | 'compact' | '' {
  const d = cfg.density;
  if (d === 'comfy' || d === undefined || d === null || d === '') return 'comfy';
  return d === 'compact' ? 'compact' : '';
}
export function animationsOn(cfg: ConfigRecord): boolean {
  return cfg.animations !== false;
}
// The switch saves true only when the stored value is false, so a missing value turns them off.
export function animationsToggle(cfg: ConfigRecord): ConfigRecord {
  return { animations: cfg.animations === false };
}

export const edgeDelayChoices = [300, 600, 1200] as const;
export const syncIntervalChoices = [10, 15, 30, 60, 300] as const;

export interface Busy {
  value: boolean;
}

/** The client operations the view's own flows call. */
export type FlowOp =
  | 'CheckCatalogUpdate'
  | 'CheckAppUpdate'
  | 'SkipAppVersion'
  | 'RestartApp'
  | 'PickDataDir'
  | 'SetDataDir'
  | 'ExportInstalledTools'
  | 'ImportInstalledTools';

export interface FlowDeps {
  call: <K extends FlowOp>(name: K, ...args: Operations[K][0]) => Promise<Operations[K][1]>;
  // The web view's blocking boxes; an in-page box that answers later works as well.
  alert: (text: string) => void | Promise<void>;
  confirm: (text: string) => boolean | Promise<boolean>;
  errorText: (e: unknown) => string;
  // The page's language; Chinese when left out.
  t?: Translate;
}

export async function syncNow(busy: Busy, deps: FlowDeps, synced: () => void): Promise<void> {
  if (busy.value) return;
  busy.value = true;
  const t = deps.t ?? zh;
  try {
    const changed = await deps.call('CheckCatalogUpdate');
    await deps.alert(changed === true ? t('已同步到最新内容') : t('已是最新内容，无需更新'));
    synced();
  } catch (e) {
    await deps.alert(t('同步失败：{e}', { e: deps.errorText(e) }));
  } finally {
    busy.value = false;
  }
}

export function checkUpdateMessage(answer: unknown, t: Translate = zh): string {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const message = text(a.message);
  switch (a.state) {
    case 'ready':
      return t('新版本 v{v} 已下载完成，重启后生效', { v: text(a.latest) });
    case 'available':
    case 'downloading':
      return t('已开始下载新版本，进度见窗口顶部的提示条');
    case 'idle':
      return message || t('已是最新版本 v{v}', { v: text(a.current) });
    default:
      return message || t('检查完成');
  }
}

export async function checkUpdate(busy: Busy, deps: FlowDeps): Promise<void> {
  if (busy.value) return;
  busy.value = true;
  const t = deps.t ?? zh;
  try {
    await deps.alert(checkUpdateMessage(await deps.call('CheckAppUpdate'), t));
  } catch (e) {
    await deps.alert(t('检查更新失败：{e}', { e: deps.errorText(e) }));
  } finally {
    busy.value = false;
  }
}

export async function skipVersion(latest: string, deps: FlowDeps): Promise<void> {
  if (!latest) return;
  const t = deps.t ?? zh;
  if (!(await deps.confirm(t('跳过 v{v}？\n\n之后发布新版本时仍会提醒你。', { v: latest })))) return;
  try {
    await deps.call('SkipAppVersion', latest);
    await deps.alert(t('已跳过 v{v}', { v: latest }));
  } catch (e) {
    await deps.alert(t('操作失败：{e}', { e: deps.errorText(e) }));
  }
}

export async function restartApp(deps: FlowDeps): Promise<void> {
  try {
    await deps.call('RestartApp');
  } catch (e) {
    const t = deps.t ?? zh;
    await deps.alert(t('重启失败：{e}，请手动关闭后重新打开', { e: deps.errorText(e) }));
  }
}

// The folder dialog answers a cancel with the rejection "未选择"; that ends the move silently.
// Any other rejection (no such operation, the client shutting down) is shown, so the button never
// seems to do nothing.
const notChosen = '未选择';

export async function moveDataDir(busy: Busy, deps: FlowDeps, migrated: () => void): Promise<void> {
  if (busy.value) return;
  busy.value = true;
  const t = deps.t ?? zh;
  try {
    let dir: unknown;
    try {
      dir = await deps.call('PickDataDir');
    } catch (e) {
      const text = deps.errorText(e);
      if (text !== notChosen) await deps.alert(t('迁移失败：{e}', { e: text }));
      return;
    }
    if (typeof dir !== 'string' || dir === '') return;
    if (!(await deps.confirm(t('将把当前数据（工具、缓存、数据）迁移到：\n{dir}\n\n旧目录会保留为备份，迁移后无需重启。确认继续？', { dir })))) return;
    try {
      await deps.call('SetDataDir', dir);
    } catch (e) {
      await deps.alert(t('迁移失败：{e}', { e: deps.errorText(e) }));
      return;
    }
    migrated();
    await deps.alert(t('存储位置已更改，数据已迁移完成'));
  } finally {
    busy.value = false;
  }
}

export interface UpdateRow {
  restart: boolean;
  // Label of the skip button, or null when it is not offered.
  skip: string | null;
  progress: boolean;
  notes: string;
}

export function updateRow(u: { state: string; force: boolean; latest: string; notes: string }, t: Translate = zh): UpdateRow {
  const skippable = (u.state === 'available' || u.state === 'ready') && !u.force;
  return {
    restart: u.state === 'ready',
    skip: skippable ? t('跳过 v{v}', { v: u.latest }) : null,
    progress: u.state === 'downloading',
    notes: u.notes || '',
  };
}

/** The line the view shows under its export and import buttons. */
export interface TransferNote {
  text: string;
  kind: 'ok' | 'err';
}

// The client's refusals of a chosen file are fixed texts with a value in them; the page shows them
// in English like its own, with the value as sent. Anything else stays as the client wrote it.
const fileRefusals: [RegExp, string, string[]][] = [
  [/^导出文件的格式版本不受支持：(.*)（此客户端支持 (\d+)）$/, '导出文件的格式版本不受支持：{v}（此客户端支持 {n}）', ['v', 'n']],
  [/^不是已安装工具的导出文件$/, '不是已安装工具的导出文件', []],
  [/^导出文件缺少工具列表 tools$/, '导出文件缺少工具列表 tools', []],
  [/^导出文件第 (\d+) 项缺少工具 ID$/, '导出文件第 {i} 项缺少工具 ID', ['i']],
  [/^无法读取文件：(.*)$/, '无法读取文件：{p}', ['p']],
  [/^导入文件不是有效的 JSON：(.*)$/s, '导入文件不是有效的 JSON：{e}', ['e']],
];

export function clientFileText(text: string, t: Translate = zh): string {
  for (const [pattern, key, names] of fileRefusals) {
    const m = pattern.exec(text);
    if (m) return t(key, Object.fromEntries(names.map((n, i) => [n, m[i + 1]])));
  }
  return text;
}

/** What an import did, in one line: installed, skipped, held, gone from the catalog, failed. */
export function importSummaryText(r: ImportResult, t: Translate = zh): string {
  const s = r.summary ?? {};
  const parts = [
    t('已安装 {n} 个', { n: s.installed ?? 0 }),
    t('跳过 {n} 个（已存在）', { n: s.skipped ?? 0 }),
    t('暂停自动更新 {n} 个', { n: s.held ?? 0 }),
  ];
  const missing = s.missing ?? [];
  if (missing.length) parts.push(t('工具清单中已没有 {n} 个：{ids}', { n: missing.length, ids: missing.join(', ') }));
  if (s.failed) parts.push(t('{n} 个未成功', { n: s.failed }));
  // The client's own reason for each tool that did not come in stays as sent.
  for (const i of r.items ?? []) {
    if (i.outcome !== 'ok' && i.outcome !== 'not-found') parts.push(t('{id}：{m}', { id: i.id ?? '', m: i.message ?? '' }));
  }
  return t('导入完成：{parts}', { parts: parts.join(t('，')) });
}

export async function exportInstalled(busy: Busy, deps: FlowDeps, note: (n: TransferNote | null) => void): Promise<void> {
  if (busy.value) return;
  busy.value = true;
  const t = deps.t ?? zh;
  try {
    const r = await deps.call('ExportInstalledTools');
    if (!r) return; // the dialog was cancelled
    note({ kind: 'ok', text: t('已导出 {n} 个工具到 {p}', { n: r.count ?? 0, p: r.path ?? '' }) });
  } catch (e) {
    note({ kind: 'err', text: t('导出失败：{e}', { e: clientFileText(deps.errorText(e), t) }) });
  } finally {
    busy.value = false;
  }
}

export async function importInstalled(busy: Busy, deps: FlowDeps, note: (n: TransferNote | null) => void): Promise<void> {
  if (busy.value) return;
  busy.value = true;
  const t = deps.t ?? zh;
  try {
    note(null);
    const r = await deps.call('ImportInstalledTools');
    if (!r) return;
    note({ kind: r.outcome === 'ok' ? 'ok' : 'err', text: importSummaryText(r, t) });
  } catch (e) {
    note({ kind: 'err', text: t('导入失败：{e}', { e: clientFileText(deps.errorText(e), t) }) });
  } finally {
    busy.value = false;
  }
}
