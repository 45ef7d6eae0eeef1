// What a card and the drawer show for a tool, derived from the tool and its progress record alone.
import { formatSize, speedText } from '../format';
import { zh, type Translate } from '../i18n';
import type { ProgressRecord, ToolView } from '../types';

export const isInstaller = (tool: ToolView) => tool.Launch?.Kind === 'installer';

export const RING_LENGTH = 2 * Math.PI * 15;

export const ringDashArray = () => RING_LENGTH.toFixed(1);
export const ringDashOffset = (percent: number) => (RING_LENGTH * (1 - percent / 100)).toFixed(1);

export function isTransferring(phase: string): boolean {
  return phase === 'downloading' || phase === 'verifying' || phase === 'extracting';
}

export type CardAction =
  | { kind: 'running' }
  | { kind: 'transferring'; centre: string; percent: number }
  | { kind: 'installing'; label: string; tooltip: string }
  | { kind: 'locate' }
  | { kind: 'update' }
  | { kind: 'open'; tooltip: string }
  | { kind: 'get'; label: string };

/** The card's action area: the first row that matches the tool's state. */
export function cardAction(tool: ToolView, prog: ProgressRecord | undefined, t: Translate = zh): CardAction {
  const phase = prog?.phase ?? '';
  const percent = prog?.percent ?? 0;
  if (tool.Running) return { kind: 'running' };
  if (isTransferring(phase)) {
    return { kind: 'transferring', percent, centre: phase === 'extracting' ? '' : `${percent}%` };
  }
  if (phase === 'installing') {
    const message = prog?.message ?? '';
    return {
      kind: 'installing',
      label: message ? t('安装中') : t('安装中…'),
      tooltip: message || t('正在等待安装完成'),
    };
  }
  if (tool.NeedLocate) return { kind: 'locate' };
  if (tool.Installed && tool.HasUpdate) return { kind: 'update' };
  if (tool.Installed) return { kind: 'open', tooltip: tool.ProgramPath ? t('程序位置：{p}', { p: tool.ProgramPath }) : '' };
  return { kind: 'get', label: isInstaller(tool) ? t('安装') : t('获取') };
}

/** The strip under a transferring card's bar; null when the card shows none. */
export function progressStrip(prog: ProgressRecord | undefined, t: Translate = zh): { amount: string; status: string } | null {
  const phase = prog?.phase ?? '';
  if (!prog || !isTransferring(phase)) return null;
  let status: string;
  if (phase === 'extracting') status = t('正在解压');
  else if (phase === 'verifying') status = t('正在校验');
  else status = speedText(prog.speed) + (prog.eta ? ` · ${t('剩余 {n} 秒', { n: prog.eta })}` : '');
  return { amount: `${formatSize(prog.done)} / ${formatSize(prog.total)}`, status };
}

/** The drawer's "安装状态" line. */
export function statusText(tool: ToolView, t: Translate = zh): string {
  if (tool.Running) return t('运行中');
  if (tool.Installed && tool.HasUpdate) return t('有更新');
  if (tool.Installed) return t('已安装');
  if (isInstaller(tool) && tool.NeedLocate) return t('已安装，待定位');
  if (isInstaller(tool)) return t('未安装（需先安装）');
  return t('未安装');
}

/** The program name an automatic search looks for. */
export function locateName(tool: ToolView): string {
  const runName = (tool.Launch?.RunName ?? '').trim();
  if (runName) return runName;
  const runPath = (tool.Launch?.RunPath ?? '').replace(/[\\/]+$/, '');
  if (!runPath) return '';
  const parts = runPath.split(/[\\/]/);
  return parts[parts.length - 1];
}

// Phases in which the client is still working on the tool's install and refuses to remove it.
const installWork: ReadonlySet<string> = new Set(['downloading', 'retrying', 'verifying', 'extracting', 'installing']);

/**
 * Why the drawer's uninstall button is disabled: the client's own reason for refusing, or '' when the
 * page knows of none. A queued record is left out: an install the client refused at once stays
 * queued, and its tool can still be removed.
 */
export function uninstallBlock(tool: ToolView, prog: ProgressRecord | undefined, t: Translate = zh): string {
  if (tool.Running) return t('工具正在运行，请先结束进程');
  if (installWork.has(prog?.phase ?? '')) return t('工具正在安装，请等待安装结束');
  return '';
}

export type DrawerFirst = 'kill' | 'locate' | 'launch' | 'update' | 'get';

/** The drawer foot's first button. */
export function drawerFirst(tool: ToolView): DrawerFirst {
  if (tool.Running) return 'kill';
  if (tool.NeedLocate) return 'locate';
  if (tool.Installed && !tool.HasUpdate) return 'launch';
  return tool.HasUpdate ? 'update' : 'get';
}

export type LocateTip = { kind: 'located' } | { kind: 'name'; name: string } | { kind: 'entry'; entry: string };

export function locateTip(tool: ToolView): LocateTip {
  if (tool.ProgramPath) return { kind: 'located' };
  const name = locateName(tool);
  if (name) return { kind: 'name', name };
  return { kind: 'entry', entry: tool.Launch?.Entry ?? '' };
}

/** Whether the drawer offers the tool's update controls: an installed tool the client unpacked. */
export const hasUpdateControls = (tool: ToolView) => tool.Installed && !isInstaller(tool);

/**
 * Whether version `a` comes before `b`: a leading "v", outer blanks and build text after "+" ignored,
 * dot-separated numbers compared as numbers (missing parts count as 0), then a pre-release ("-beta")
 * before none. Versions that are not numbers and dots are compared as text.
 */
export function versionBefore(a: string, b: string): boolean {
  const split = (v: string) => {
    const [core, pre = ''] = v.trim().replace(/^[vV]/, '').split('+')[0].split(/-(.*)/s);
    return { parts: core.split('.'), pre };
  };
  const va = split(a);
  const vb = split(b);
  if (![...va.parts, ...vb.parts].every((p) => /^\d+$/.test(p))) return a.trim() < b.trim();
  for (let i = 0; i < Math.max(va.parts.length, vb.parts.length); i++) {
    const x = Number(va.parts[i] ?? 0);
    const y = Number(vb.parts[i] ?? 0);
    if (x !== y) return x < y;
  }
  if (va.pre === vb.pre) return false;
  if (!va.pre || !vb.pre) return va.pre !== '';
  return va.pre < vb.pre;
}

/** The drawer's line for the kept previous version ("v1.0 · 2.0 MB"), '' when none is kept. */
export function previousLine(tool: ToolView): string {
  if (!tool.PreviousVersion) return '';
  return `v${tool.PreviousVersion} · ${formatSize(tool.PreviousSize)}`;
}

/** The roll-back button: back to an older kept version, or back again to a newer one. */
export function rollbackLabel(tool: ToolView, t: Translate = zh): string {
  const v = tool.PreviousVersion ?? '';
  return versionBefore(tool.InstalledVersion ?? '', v) ? t('换回 v{v}', { v }) : t('回退到 v{v}', { v });
}

/** The note under a held tool's switch. */
export function holdNote(tool: ToolView, t: Translate = zh): string {
  if (!tool.Held) return '';
  if (tool.HasUpdate) return t('v{v} 不会自动安装，可点「更新」手动安装', { v: tool.Version });
  return t('新版本不会自动安装，可随时手动更新');
}

/** Why the roll-back is not possible now: the client refuses it while the tool runs or installs. */
export const rollbackBlock = (tool: ToolView, prog: ProgressRecord | undefined, t: Translate = zh) =>
  uninstallBlock(tool, prog, t);
