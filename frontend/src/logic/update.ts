// The page's copy of the client update state and how reports are merged into it.
import type { Toast, UpdateState } from '../types';

export const ACTIVE_STATES = new Set(['available', 'downloading', 'installing', 'ready', 'error']);
export const BUSY_STATES = new Set(['available', 'downloading', 'installing']);

export function initialUpdateState(): UpdateState {
  return { state: 'idle', message: '', current: '', latest: '', notes: '', force: false, percent: 0, url: '' };
}

export const isUpdateActive = (u: UpdateState) => ACTIVE_STATES.has(u.state);
export const isUpdateBusy = (u: UpdateState) => BUSY_STATES.has(u.state);
export const bannerShown = (u: UpdateState, dismissed: boolean) => isUpdateActive(u) && !dismissed;
export const overlayShown = (u: UpdateState) => u.force === true && isUpdateActive(u);
export const barWidth = (u: UpdateState) => (u.percent < 0 ? 20 : u.percent);

export interface MergeOutcome {
  /** The dismissed flag after the report. */
  dismissed: boolean;
  /** A toast the report asks for, if any. */
  toast: Toast | null;
}

/**
 * Lays a report over the held state (in place) and says what happens to the dismissed flag and
 * which toast, if any, the report brings.
 */
export function mergeUpdate(
  held: UpdateState,
  report: Partial<UpdateState> | null | undefined,
  dismissed: boolean,
): MergeOutcome {
  if (!report || typeof report !== 'object' || Object.keys(report).length === 0) return { dismissed, toast: null };
  const before = held.message;
  for (const [key, value] of Object.entries(report)) {
    if (value === undefined) continue;
    (held as unknown as Record<string, unknown>)[key] = value;
  }
  const state = held.state;
  if (state === 'ready' || state === 'error') dismissed = false;
  if (state === 'idle' && held.latest && held.current === held.latest) dismissed = false;
  let toast: Toast | null = null;
  if (state === 'ready') toast = { text: report.message || '新版本已就绪，重启后生效', kind: 'ok' };
  else if (state === 'idle' && report.message && report.message !== before) toast = { text: report.message, kind: 'ok' };
  return { dismissed, toast };
}
