// The page's only way to the client. The shell injects window.tamsel before any page script runs;
// calls reject with the error's text (a string), events arrive as parsed JSON.
import type {
  AppInfo,
  AutoUpdateEvent,
  Category,
  Config,
  ExportResult,
  ImportResult,
  LocateResult,
  OpenRequest,
  ProgressRecord,
  ProxyPasswordState,
  ProxyTestResult,
  SyncEvent,
  UpdateState,
  ToolTable,
  WireToolView,
} from './types';

/** Operation name → [argument list, result]. */
export interface Operations {
  GetTools: [[], WireToolView[] | null];
  GetCategories: [[], Category[] | null];
  GetRunning: [[], string[] | null];
  GetConfig: [[], Config | null];
  SaveConfig: [[Record<string, unknown>], null];
  AppInfo: [[], AppInfo | null];
  PickDataDir: [[], string];
  SetDataDir: [[string], null];
  SyncCatalog: [[], null];
  CheckCatalogUpdate: [[], boolean];
  InstallTool: [[string], null];
  CancelInstall: [[string], boolean];
  RollbackTool: [[string], null];
  SetUpdateHold: [[string, boolean], null];
  LaunchTool: [[string], null];
  KillTool: [[string], null];
  UninstallTool: [[string], null];
  OpenToolDir: [[string], null];
  LocateToolProgram: [[string], LocateResult | null];
  SetToolProgram: [[string, string], null];
  ClearToolProgram: [[string], null];
  PickToolProgram: [[string], LocateResult | null];
  AppUpdaterState: [[], Partial<UpdateState> | null];
  CheckAppUpdate: [[], Partial<UpdateState> | null];
  SkipAppVersion: [[string], null];
  ClearSkipAppVersion: [[], null];
  RestartApp: [[], null];
  ShowMainWindow: [[], null];
  MinimizeToTray: [[], null];
  QuitApp: [[], null];
  /** The views of the named tools, each once; a tool no longer listed is left out. */
  GetToolViews: [[string[]], WireToolView[] | null];
  /** The whole list as a table: what the page reads (GetTools' records, field names once). */
  GetToolTable: [[], ToolTable | null];
  ExportInstalledTools: [[], ExportResult | null];
  ImportInstalledTools: [[], ImportResult | null];
  TestProxy: [[Record<string, unknown>], ProxyTestResult | null];
  ProxyPasswordState: [[], ProxyPasswordState | null];
}

/** Event name → payload. */
export interface Events {
  'tool:progress': Partial<ProgressRecord> | null;
  /** The tools whose views changed; null when the whole list may have (catalog, data folder). */
  'tool:changed': string[] | null;
  'tool:exited': string;
  'tool:autoupdate': AutoUpdateEvent | null;
  'ui:changed': Config | null;
  'ui:notice': { level?: string; message?: string } | null;
  'catalog:synced': SyncEvent | null;
  'catalog:updated': SyncEvent | null;
  'app:update': Partial<UpdateState> | null;
  'ui:open': OpenRequest | null;
}

export type OpName = keyof Operations;
export type EventName = keyof Events;

export interface Bridge {
  call<K extends OpName>(name: K, ...args: Operations[K][0]): Promise<Operations[K][1]>;
  on<E extends EventName>(event: E, handler: (payload: Events[E]) => void): () => void;
}

interface RawBridge {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    tamsel?: RawBridge;
  }
}

/** Wraps the injected object; without it (page opened outside the client) every call rejects. */
export function windowBridge(raw: RawBridge | undefined = window.tamsel): Bridge {
  if (!raw) {
    return {
      call: () => Promise.reject('客户端未连接'),
      on: () => () => {},
    };
  }
  return {
    call: (name, ...args) => raw.call(name, ...args) as Promise<never>,
    on: (event, handler) => raw.on(event, handler as (payload: unknown) => void),
  };
}

/** The page's text for a failed call: the failure's message when it has one, else the value itself. */
export function errorText(e: unknown): string {
  if (e && typeof e === 'object' && 'message' in e) {
    const m = (e as { message: unknown }).message;
    if (typeof m === 'string' && m !== '') return m;
  }
  if (e === undefined || e === null) return String(e);
  return typeof e === 'string' ? e : String(e);
}
