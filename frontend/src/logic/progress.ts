// Progress records: one per tool, built by merging every "tool:progress" report into what is held.
import { PHASES, type ProgressRecord, type ToolView } from '../types';

const KNOWN = new Set<string>(PHASES);
const FINISHED = new Set<string>(['done', 'installed', 'error', 'canceled']);
/** Phases the sidebar counts as work still going on. */
const ACTIVE = new Set<string>(['queue', 'downloading', 'verifying', 'extracting', 'installing']);

export const isKnownPhase = (phase: string) => KNOWN.has(phase);
export const isFinished = (phase: string | undefined) => FINISHED.has(phase ?? '');
export const isActive = (phase: string | undefined) => ACTIVE.has(phase ?? '');

/** Whether a report may touch the map: it needs a tool id, and a phase (when it has one) the page knows. */
export function acceptsReport(report: Partial<ProgressRecord> | null | undefined): report is ProgressRecord {
  if (!report || typeof report !== 'object') return false;
  if (typeof report.toolId !== 'string' || report.toolId === '') return false;
  const phase = report.phase;
  if (phase !== undefined && phase !== null && phase !== '' && !KNOWN.has(String(phase))) return false;
  return true;
}

/** The held record with the report's keys laid over it; keys the report lacks keep their values. */
export function mergeProgress(held: ProgressRecord | undefined, report: ProgressRecord): ProgressRecord {
  const next: ProgressRecord = { ...(held ?? { toolId: report.toolId }) };
  for (const [key, value] of Object.entries(report)) {
    if (value === undefined) continue;
    // An empty phase carries no phase: the record keeps the one it had.
    if (key === 'phase' && (value === '' || value === null)) continue;
    (next as unknown as Record<string, unknown>)[key] = value;
  }
  return next;
}

/** The record an install starts from; whatever was held before (its auto flag included) is dropped. */
export function queuedRecord(tool: ToolView): ProgressRecord {
  return {
    toolId: tool.ID,
    phase: 'queue',
    percent: 0,
    done: 0,
    total: tool.Pkg?.Size || 0,
    speed: 0,
    eta: 0,
    message: '',
  };
}

/**
 * Records left after a reload: unfinished ones go once their tool is listed as installed without
 * update (the work they tracked is over); finished ones and those of unlisted tools stay.
 */
export function pruneProgress(map: Record<string, ProgressRecord>, tools: ToolView[]): Record<string, ProgressRecord> {
  const byId = new Map(tools.map((t) => [t.ID, t]));
  const out: Record<string, ProgressRecord> = {};
  for (const [id, rec] of Object.entries(map)) {
    const tool = byId.get(id);
    if (!isFinished(rec.phase) && tool && tool.Installed && !tool.HasUpdate) continue;
    out[id] = rec;
  }
  return out;
}

/**
 * Drops every finished record (the downloads view's "clear finished"), and every record of a tool the
 * list no longer has: no card or drawer can act on such a tool, so its row could otherwise only wait
 * for a report that may never come. Work still under way sends its next report and shows again.
 */
export function clearFinished(map: Record<string, ProgressRecord>, tools?: readonly ToolView[]): Record<string, ProgressRecord> {
  const listed = tools ? new Set(tools.map((t) => t.ID)) : null;
  const out: Record<string, ProgressRecord> = {};
  for (const [id, rec] of Object.entries(map)) {
    if (isFinished(rec.phase) || (listed && !listed.has(id))) continue;
    out[id] = rec;
  }
  return out;
}

/**
 * What a report means for a tool whose install the user cancelled while the client winds it down:
 * "hold" for reports already on their way and the downloader's own "canceled" (the record stays
 * as the user left it), "close" for the install's closing "error" (its message is "已取消"; the
 * cancel is over and still reads as cancelled), "take" for work that had finished before the cancel
 * reached it ("done", "installed"), which is shown as it comes.
 */
export type AfterCancel = 'hold' | 'close' | 'take';
export function afterCancel(phase: string | undefined): AfterCancel {
  if (phase === 'error') return 'close';
  if (phase === 'done' || phase === 'installed') return 'take';
  return 'hold';
}

export function activeCount(map: Record<string, ProgressRecord>): number {
  let n = 0;
  for (const rec of Object.values(map)) if (isActive(rec.phase)) n++;
  return n;
}
