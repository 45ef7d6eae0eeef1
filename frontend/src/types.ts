// Records as the client sends them. ToolView and Category keep their Go-style field names; records
// that declare keys (settings, progress, update state) use lower camel case.

export interface PkgInfo {
  Url?: string;
  Size?: number;
  Sha256?: string;
  [key: string]: unknown;
}

export interface Launch {
  Kind?: string;
  Entry?: string;
  RunName?: string;
  RunPath?: string;
  [key: string]: unknown;
}

export interface ToolView {
  ID: string;
  Name: string;
  Version: string;
  Category: string;
  Desc: string;
  Tags: string[] | null;
  Icon: string;
  IconKind: string;
  IconColor: string;
  Author: string;
  Homepage?: string;
  Pkg: PkgInfo | null;
  Launch: Launch | null;
  Installed: boolean;
  InstalledVersion: string;
  Running: boolean;
  HasUpdate: boolean;
  InstallDir: string;
  UseCount: number;
  LastUsedAt?: string;
  SizeOnDisk?: number;
  ProgramPath: string;
  ProgramSource?: string;
  NeedLocate: boolean;
  /** The user paused the tool's automatic update. */
  Held?: boolean;
  /** The version an update replaced, kept for a roll-back ("" when none), and its size. */
  PreviousVersion?: string;
  PreviousSize?: number;
}

/**
 * A tool view as the client sends it: fields at their default (empty text, 0, false, no tags) are
 * left out, `ID` and `Installed` excepted. The page fills them in once, on receipt (`withDefaults`).
 */
export type WireToolView = Partial<ToolView> & { ID: string };

/**
 * A view with every field at its default (the optional ones absent). One object literal, so every
 * view starts with all its fields in place: copying a defaults table into each new object instead
 * took ten times as long (4 ms against 0.3 ms for 1,000 views).
 */
const blankView = (): ToolView => ({
  ID: '',
  Name: '',
  Version: '',
  Category: '',
  Desc: '',
  Tags: null,
  Icon: '',
  IconKind: '',
  IconColor: '',
  Author: '',
  Pkg: null,
  Launch: null,
  Installed: false,
  InstalledVersion: '',
  Running: false,
  HasUpdate: false,
  InstallDir: '',
  UseCount: 0,
  ProgramPath: '',
  NeedLocate: false,
});

/** A received view with every left-out field at its default. */
export const withDefaults = (v: WireToolView): ToolView => Object.assign(blankView(), v);

/**
 * The whole list as the client sends it to the page (`GetToolTable`): the field names once, then a
 * row per tool with each field's value in that order, 0 for a field at its default. A third smaller
 * than a list of records, whose field names repeat for every tool.
 */
export interface ToolTable {
  fields: string[];
  rows: unknown[][];
}

/** The views of a table, every field at its default where the row has 0. */
export function fromToolTable(table: ToolTable | null): ToolView[] {
  if (!table || !Array.isArray(table.fields) || !Array.isArray(table.rows)) return [];
  const { fields, rows } = table;
  const views: ToolView[] = [];
  for (const row of rows) {
    if (!Array.isArray(row)) continue;
    const view = blankView();
    for (let i = 0; i < fields.length; i++) {
      if (row[i] !== 0 && row[i] !== undefined) (view as unknown as Record<string, unknown>)[fields[i]] = row[i];
    }
    if (typeof view.ID === 'string' && view.ID !== '') views.push(view);
  }
  return views;
}

/** A list in the table form (what the demo's stand-in client and the tests answer with). */
export function toToolTable(list: readonly WireToolView[]): ToolTable {
  const fields = [...new Set(list.flatMap((v) => Object.keys(v)))];
  const rows = list.map((v) => fields.map((f) => (v as Record<string, unknown>)[f] ?? 0));
  return { fields, rows };
}

export interface Category {
  ID: string;
  Name: string;
  Icon: string;
  Order?: number;
}

export const PHASES = [
  'queue',
  'downloading',
  'retrying',
  'verifying',
  'extracting',
  'installing',
  'installed',
  'done',
  'error',
  'canceled',
] as const;
export type Phase = (typeof PHASES)[number];

/** One tool's progress as the page keeps it: every key the client ever sent for it, latest wins. */
export interface ProgressRecord {
  toolId: string;
  phase?: string;
  percent?: number;
  done?: number;
  total?: number;
  speed?: number;
  eta?: number;
  message?: string;
  auto?: boolean;
}

/** The settings record; the page reads theme, density, animations and compactUi itself. */
export interface Config {
  dataDir?: string;
  catalogUrl?: string;
  syncOnStart?: boolean;
  autoSyncSec?: number;
  disableAutoSync?: boolean;
  concurrency?: number;
  limitKBps?: number;
  retry?: number;
  keepArchive?: boolean;
  keepPrevious?: boolean;
  disableAutoUpdate?: boolean;
  disableAppUpdate?: boolean;
  appSkipVersion?: string;
  theme?: string;
  density?: string;
  animations?: boolean;
  language?: string;
  compactUi?: boolean;
  edgeHide?: boolean;
  edgeHideDelayMs?: number;
  autoStart?: boolean;
  minimizeTray?: boolean;
  closeToTray?: boolean;
  notifications?: boolean;
  proxyMode?: string;
  proxyAddress?: string;
  proxyUser?: string;
  noProxy?: string;
  [key: string]: unknown;
}

/** What TestProxy answers: whether the catalog address answered, its status, the proxy used. */
export interface ProxyTestResult {
  ok?: boolean;
  status?: number;
  proxy?: string;
  message?: string;
}

/** Whether a proxy password is kept, and where: the system's credential store or this run only. */
export interface ProxyPasswordState {
  set?: boolean;
  kept?: string;
}

/** What AppInfo returns: version, channel, dataDir, toolsDir, cacheDir, count. */
export type AppInfo = Record<string, unknown>;

export interface UpdateState {
  state: string;
  message: string;
  current: string;
  latest: string;
  notes: string;
  force: boolean;
  percent: number;
  url: string;
}

export interface LocateResult {
  ok?: boolean;
  path?: string;
  message?: string;
  [key: string]: unknown;
}

export interface SyncEvent {
  ok?: boolean;
  message?: string;
  [key: string]: unknown;
}

export interface AutoUpdateEvent {
  count?: number;
  [key: string]: unknown;
}

/** The settings view's export of the installed tools: where it was written and how many. */
export interface ExportResult {
  path?: string;
  count?: number;
}

/** One tool of an import, as the command line reports it too. */
export interface ImportItem {
  id?: string;
  outcome?: string; // ok | not-found | refused | failed
  message?: string;
}

/** The settings view's import: the file, the worst outcome, each tool, and the counts. */
export interface ImportResult {
  path?: string;
  outcome?: string;
  message?: string;
  items?: ImportItem[];
  summary?: { installed?: number; skipped?: number; held?: number; failed?: number; missing?: string[] } | null;
}

/** Where a click on a desktop notification asks the page to go ("ui:open"). */
export interface OpenRequest {
  view?: string;
  /** The tool whose drawer opens ("" = none). */
  toolId?: string;
}

export type ToastKind = 'ok' | 'err' | '';
export interface Toast {
  text: string;
  kind: ToastKind;
}

export type ViewName = 'tools' | 'downloads' | 'settings';
