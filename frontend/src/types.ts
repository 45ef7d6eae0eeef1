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

export type ToastKind = 'ok' | 'err' | '';
export interface Toast {
  text: string;
  kind: ToastKind;
}

export type ViewName = 'tools' | 'downloads' | 'settings';
