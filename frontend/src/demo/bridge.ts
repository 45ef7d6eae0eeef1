// A stand-in for the client, so the page runs in a plain browser (`npm run demo`): every operation of
// the bridge's table answers from the demo data, installs report their progress on a timer, and the
// tool list changes as the user acts. Only the demo page's entry reaches this module; the page the
// client embeds never does.
import type { Bridge, EventName, Events, Operations, OpName } from '../bridge';
import { toToolTable, type Config, type ProgressRecord, type ToolView, type UpdateState } from '../types';
import { demoCategories, demoConfig, demoInfo, demoProgress, demoTools, demoUpdates } from './data';

export interface DemoOptions {
  /** The client update state to start in: a key of demoUpdates ("ready" when left out). */
  update?: string;
  /** Settings laid over the demo's (theme, language, compactUi…). */
  config?: Config;
  /** Milliseconds between two progress reports of an install (0 keeps every install where it is). */
  pace?: number;
}

type Handlers = { [K in OpName]: (...args: Operations[K][0]) => Operations[K][1] | Promise<Operations[K][1]> };

// The steps an install reports after its download: phase and the percent it shows.
const AFTER_DOWNLOAD: [string, number][] = [
  ['verifying', 100],
  ['extracting', 40],
  ['extracting', 100],
];

export function demoBridge(options: DemoOptions = {}): Bridge {
  const pace = options.pace ?? 400;
  const tools = demoTools();
  let config: Config = { ...demoConfig(), ...options.config };
  let update: UpdateState = {
    state: 'idle', message: '', current: '', latest: '', notes: '', force: false, percent: 0, url: '',
    ...(demoUpdates[options.update ?? 'ready'] ?? demoUpdates.ready),
  };
  const listeners = new Map<string, ((payload: unknown) => void)[]>();
  const installs = new Map<string, ReturnType<typeof setInterval>>();

  // Events arrive after the call that caused them has answered, as from the client. A report of an
  // install is dropped when that install has ended before it arrives (cancelled), so nothing follows
  // the cancel's closing report.
  function emit<E extends EventName>(event: E, payload: Events[E], stillSent: () => boolean = () => true) {
    setTimeout(() => {
      if (!stillSent()) return;
      for (const h of listeners.get(event) ?? []) h(payload);
    }, 0);
  }

  const find = (id: string) => {
    const tool = tools.find((t) => t.ID === id);
    if (!tool) throw `工具不存在：${id}`;
    return tool;
  };
  const isInstaller = (tool: ToolView) => tool.Launch?.Kind === 'installer';

  function finishInstall(tool: ToolView, auto: boolean) {
    const keep = tool.Installed && !isInstaller(tool) && config.keepPrevious !== false && tool.InstalledVersion !== tool.Version;
    if (keep) Object.assign(tool, { PreviousVersion: tool.InstalledVersion, PreviousSize: Number(tool.Pkg?.Size ?? 0) });
    Object.assign(tool, {
      Installed: true,
      InstalledVersion: tool.Version,
      HasUpdate: false,
      InstallDir: `D:\\TamselData\\tools\\${tool.ID}`,
      NeedLocate: isInstaller(tool) && !tool.ProgramPath,
    });
    emit('tool:progress', { toolId: tool.ID, phase: 'installed', percent: 100, message: '安装完成', auto });
    emit('tool:changed', [tool.ID]);
  }

  /** Runs an install from the given record: the download in steps, then check, unpack and done. */
  function runInstall(tool: ToolView, from: Partial<ProgressRecord> = {}) {
    const total = Number(tool.Pkg?.Size ?? 0) || 1024 * 1024;
    const auto = from.auto === true;
    let percent = from.percent ?? 0;
    let after = 0;
    if (pace <= 0) return;
    const current = () => installs.get(tool.ID) === timer;
    const timer = setInterval(() => {
      if (percent < 100) {
        percent = Math.min(100, percent + 6);
        const done = Math.round((total * percent) / 100);
        const speed = 1.2 * 1024 * 1024;
        const eta = Math.ceil((total - done) / speed);
        emit('tool:progress', { toolId: tool.ID, phase: 'downloading', percent, done, total, speed, eta, auto }, current);
        return;
      }
      if (after < AFTER_DOWNLOAD.length) {
        const [phase, p] = AFTER_DOWNLOAD[after++];
        emit('tool:progress', { toolId: tool.ID, phase, percent: p, auto }, current);
        return;
      }
      clearInterval(timer);
      installs.delete(tool.ID);
      finishInstall(tool, auto);
    }, pace);
    installs.set(tool.ID, timer);
  }

  const handlers: Handlers = {
    GetTools: () => tools.map((t) => ({ ...t })),
    GetToolTable: () => toToolTable(tools),
    GetToolViews: (ids) => [...new Set(ids)].flatMap((id) => tools.filter((t) => t.ID === id).map((t) => ({ ...t }))),
    GetCategories: () => demoCategories.map((c) => ({ ...c })),
    GetRunning: () => tools.filter((t) => t.Running).map((t) => t.ID),
    GetConfig: () => ({ ...config }),
    SaveConfig: (partial) => {
      // The password is never part of the settings record.
      const { proxyPassword: _password, ...kept } = partial;
      config = { ...config, ...kept };
      return null;
    },
    AppInfo: () => ({ ...demoInfo(tools.length), dataDir: config.dataDir }),
    TestProxy: (form) =>
      form.proxyMode === 'manual'
        ? { ok: true, status: 200, proxy: String(form.proxyAddress ?? '').replace(/^\w+:\/\//, ''), message: '连接成功（HTTP 200）' }
        : { ok: true, status: 200, proxy: '', message: '连接成功（HTTP 200）' },
    ProxyPasswordState: () => ({ set: false, kept: 'system' }),
    PickDataDir: () => 'E:\\TamselData',
    ExportInstalledTools: () => ({ path: 'E:\\tamsel-tools.json', count: tools.filter((t) => t.Installed).length }),
    ImportInstalledTools: () => {
      const installed = tools.filter((t) => t.Installed);
      return {
        path: 'E:\\tamsel-tools.json',
        outcome: 'ok',
        message: '',
        items: installed.map((t) => ({ id: t.ID, outcome: 'ok', message: '已安装，跳过' })),
        summary: { installed: 0, skipped: installed.length, held: 0, failed: 0, missing: [] },
      };
    },
    SetDataDir: (dir) => {
      config = { ...config, dataDir: dir };
      return null;
    },
    SyncCatalog: () => null,
    CheckCatalogUpdate: () => false,
    InstallTool: (id) => {
      const tool = find(id);
      if (installs.has(id)) throw '正在安装中';
      emit('tool:progress', { toolId: id, phase: 'queue', total: Number(tool.Pkg?.Size ?? 0) });
      runInstall(tool);
      return null;
    },
    CancelInstall: (id) => {
      const timer = installs.get(id);
      if (!timer) return false;
      clearInterval(timer);
      installs.delete(id);
      emit('tool:progress', { toolId: id, phase: 'error', message: '已取消' });
      return true;
    },
    LaunchTool: (id) => {
      const tool = find(id);
      if (!tool.Installed) throw '工具尚未安装';
      Object.assign(tool, { Running: true, UseCount: tool.UseCount + 1 });
      return null;
    },
    KillTool: (id) => {
      find(id).Running = false;
      emit('tool:exited', id);
      return null;
    },
    RollbackTool: (id) => {
      const tool = find(id);
      if (tool.Running) throw '工具正在运行，请先结束进程';
      if (installs.has(id)) throw '工具正在安装，请等待安装结束';
      if (!tool.PreviousVersion) throw '没有可回退的旧版本';
      const back = tool.PreviousVersion;
      Object.assign(tool, {
        PreviousVersion: tool.InstalledVersion,
        InstalledVersion: back,
        HasUpdate: back !== tool.Version,
        Held: true,
      });
      emit('tool:progress', { toolId: id, phase: 'installed', percent: 100, message: `已回退到 v${back}` });
      emit('tool:changed', [id]);
      return null;
    },
    SetUpdateHold: (id, on) => {
      const tool = find(id);
      if (!tool.Installed) throw '尚未安装，请先获取';
      tool.Held = on;
      emit('tool:changed', [id]);
      return null;
    },
    UninstallTool: (id) => {
      const tool = find(id);
      if (tool.Running) throw '工具正在运行，请先结束进程';
      if (installs.has(id)) throw '工具正在安装，请等待安装结束';
      Object.assign(tool, {
        Installed: false, InstalledVersion: '', InstallDir: '', HasUpdate: false, ProgramPath: '', NeedLocate: false,
        Held: false, PreviousVersion: '', PreviousSize: 0,
      });
      return null;
    },
    OpenToolDir: () => null,
    LocateToolProgram: (id) => {
      const tool = find(id);
      const name = tool.Launch?.RunName;
      if (!name) return { ok: false, message: '暂未提供「安装后程序名」，无法自动查找' };
      Object.assign(tool, { ProgramPath: `C:\\Program Files\\${tool.Name}\\${name}`, NeedLocate: false });
      return { ok: true, path: tool.ProgramPath };
    },
    SetToolProgram: (id, path) => {
      Object.assign(find(id), { ProgramPath: path, NeedLocate: false });
      return null;
    },
    ClearToolProgram: (id) => {
      const tool = find(id);
      Object.assign(tool, { ProgramPath: '', NeedLocate: isInstaller(tool) && tool.Installed });
      return null;
    },
    // A browser has no file dialog: the demo answers as when the user closes it.
    PickToolProgram: () => ({ ok: false, message: '已取消选择' }),
    AppUpdaterState: () => ({ ...update }),
    CheckAppUpdate: () => ({ ...update }),
    SkipAppVersion: (version) => {
      update = { ...update, state: 'skipped', message: `已跳过 v${version}，下次发布新版本时会再提醒` };
      emit('app:update', { ...update });
      return null;
    },
    ClearSkipAppVersion: () => null,
    // As if the client came back on the new version.
    RestartApp: () => {
      update = { ...update, state: 'idle', current: update.latest || update.current, force: false, message: '', percent: 0 };
      emit('app:update', { ...update });
      return null;
    },
    ShowMainWindow: () => null,
    MinimizeToTray: () => null,
    QuitApp: () => null,
  };

  let started = false;
  return {
    call(name, ...args) {
      const handler = handlers[name] as (...a: unknown[]) => unknown;
      try {
        return Promise.resolve(handler(...args)) as Promise<never>;
      } catch (e) {
        return Promise.reject(e);
      }
    },
    on(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler as (payload: unknown) => void);
      listeners.set(event, list);
      // Once the page listens for progress, the installs already under way report and go on.
      if (event === 'tool:progress' && !started) {
        started = true;
        for (const record of demoProgress()) {
          emit('tool:progress', record);
          if (record.phase === 'downloading') runInstall(find(record.toolId), record);
        }
      }
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
  };
}
