// What the downloads view derives from the tool list and the progress map. Pure functions, so the
// ordering and the wording of every phase can be checked without a window.
import { zh, type Translate } from '../i18n';
import { isFinished } from './progress';
import type { ProgressRecord } from '../types';

export interface TaskTool {
  ID: string;
  Name: string;
  Version?: string;
}

// A task row may show a record before the client has named its tool.
export type TaskProgress = Partial<ProgressRecord>;

export interface Task<T extends TaskTool = TaskTool> {
  tool: T;
  prog: TaskProgress;
  // False for a record whose tool the list no longer has (it left the catalog).
  listed: boolean;
}

// Tools in list order that have a record, then the records of tools the list no longer has (drawn
// with `unlisted`, in the map's order); unfinished ones first, that order kept within each group.
// The sidebar counts those records too, and only here can they be seen and cleared.
export function downloadTasks<T extends TaskTool>(
  tools: readonly T[],
  progs: Readonly<Record<string, TaskProgress | undefined>>,
  unlisted: (id: string) => T,
): Task<T>[] {
  const running: Task<T>[] = [];
  const finished: Task<T>[] = [];
  const add = (task: Task<T>) => (isFinished(task.prog.phase) ? finished : running).push(task);
  const seen = new Set<string>();
  for (const tool of tools) {
    seen.add(tool.ID);
    const prog = Object.prototype.hasOwnProperty.call(progs, tool.ID) ? progs[tool.ID] : undefined;
    if (prog) add({ tool, prog, listed: true });
  }
  for (const [id, prog] of Object.entries(progs)) {
    if (prog && !seen.has(id)) add({ tool: unlisted(id), prog, listed: false });
  }
  return running.concat(finished);
}

export type PillTone = 'neutral' | 'ok' | 'warn' | 'faint';

const pills: Record<string, [string, PillTone]> = {
  queue: ['排队中', 'neutral'],
  downloading: ['下载中', 'neutral'],
  retrying: ['重试中', 'neutral'],
  verifying: ['校验中', 'neutral'],
  extracting: ['解压中', 'neutral'],
  done: ['下载完成', 'ok'],
  installing: ['安装中', 'neutral'],
  installed: ['安装完成', 'ok'],
  error: ['失败', 'warn'],
  canceled: ['已取消', 'faint'],
};

export function phasePill(phase: string | undefined, t: Translate = zh): { text: string; tone: PillTone } {
  const known = Object.prototype.hasOwnProperty.call(pills, phase ?? '') ? pills[phase as string] : undefined;
  if (known) return { text: t(known[0]), tone: known[1] };
  return { text: phase ?? '', tone: 'neutral' };
}

export interface Formatters {
  size: (bytes: number | undefined) => string;
  speed: (bytesPerSecond: number | undefined) => string;
}

// The client's own message (an error, the installer's note) is shown as sent.
export function taskExplanation(prog: TaskProgress, fmt: Formatters, t: Translate = zh): string {
  const message = prog.message ?? '';
  switch (prog.phase) {
    case 'error':
      return t('错误：{m}', { m: message });
    case 'canceled':
      return t('已取消下载');
    case 'installing':
      return message || t('正在等待安装完成…');
    case 'installed':
      // A roll-back ends in this phase too, with the client's own account of it.
      return message && message !== '安装完成' ? message : t('安装完成，可以打开使用');
    case 'done':
      return t('下载完成，正在安装…');
    case 'extracting':
      return t('正在解压文件…');
    case 'verifying':
      return t('正在校验文件完整性…');
    case 'retrying':
      return message || t('网络异常，正在自动重试…');
    case 'downloading': {
      let text = fmt.size(prog.done) + ' / ' + fmt.size(prog.total) + ' · ' + fmt.speed(prog.speed);
      if (prog.eta) text += ' · ' + t('剩余 {n} 秒', { n: prog.eta });
      return text;
    }
    case 'queue':
      return t('排队中，前面的任务完成后会自动开始…');
    default:
      return message || '—';
  }
}

const activePhases: ReadonlySet<string> = new Set(['downloading', 'verifying', 'extracting', 'installing']);

// The head's figure leaves out queued and retrying tasks (the sidebar's figure counts queued ones).
export function activeTaskCount(tasks: readonly Pick<Task, 'prog'>[]): number {
  return tasks.filter((t) => activePhases.has(t.prog.phase ?? '')).length;
}

export type TrackKind = 'brand' | 'ok' | 'activity';

export function progressTrack(prog: TaskProgress): { kind: TrackKind; width: number } {
  if (prog.phase === 'installing') return { kind: 'activity', width: 100 };
  const percent = Number.isFinite(prog.percent) ? Math.min(100, Math.max(0, prog.percent as number)) : 0;
  const ok = prog.phase === 'done' || prog.phase === 'installed';
  return { kind: ok ? 'ok' : 'brand', width: percent };
}

const cancellable: ReadonlySet<string> = new Set(['downloading', 'verifying', 'extracting', 'queue']);

export interface TaskControls {
  cancel: boolean;
  // Tooltip of the folder button, or null when the task has none.
  opendir: string | null;
}

export function taskControls(phase: string | undefined, t: Translate = zh): TaskControls {
  const p = phase ?? '';
  let opendir: string | null = null;
  if (p === 'installing') opendir = t('打开安装目录（安装向导需要你手动点完）');
  else if (p === 'installed') opendir = t('打开目录');
  return { cancel: cancellable.has(p), opendir };
}
