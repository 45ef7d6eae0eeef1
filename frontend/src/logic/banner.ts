// What the client update banner and the forced-update overlay show for a given update state: texts,
// tone, bar and buttons. The state itself, its merge and the actions live in the page store.
import { zh, type Translate } from '../i18n';
import { barWidth, isUpdateBusy } from './update';
import type { UpdateState } from '../types';

export type BannerAction = 'restart' | 'retry' | 'skip' | 'close';

export interface BannerButton {
  label: string;
  // null for the disabled progress button, which raises nothing.
  action: BannerAction | null;
  kind: 'primary' | 'plain' | 'ghost';
}

export interface BannerView {
  tone: 'brand' | 'ok' | 'warn';
  title: string;
  forceTag: boolean;
  subline: string;
  bar: boolean;
  buttons: BannerButton[];
}

export const showsBar = (u: UpdateState) => u.state === 'downloading' || u.state === 'installing';

// The bar's fill in percent: the store's rule (a fifth while the client cannot tell), kept inside
// the track.
export const barFill = (u: UpdateState) => Math.max(0, Math.min(100, barWidth(u) || 0));

// The client's message and release notes are shown as sent.
export function bannerView(u: UpdateState, t: Translate = zh): BannerView {
  const ready = u.state === 'ready';
  const error = u.state === 'error';
  const busy = isUpdateBusy(u);
  const buttons: BannerButton[] = [];
  if (ready) buttons.push({ label: t('立即重启'), action: 'restart', kind: 'primary' });
  else if (error) buttons.push({ label: t('重试'), action: 'retry', kind: 'plain' });
  else if (busy) buttons.push({ label: u.state === 'downloading' ? t('下载中…') : t('处理中…'), action: null, kind: 'plain' });
  if (!u.force && !busy) buttons.push({ label: t('跳过此版本'), action: 'skip', kind: 'ghost' });
  if (!u.force && ready) buttons.push({ label: t('稍后'), action: 'close', kind: 'ghost' });

  const subline = u.notes ? u.notes : ' v' + (u.current || '?') + ' → v' + u.latest + (ready ? ' · ' + t('重启后生效') : '');
  return {
    tone: ready ? 'ok' : error ? 'warn' : 'brand',
    title: u.message || t('发现新版本 v{v}', { v: u.latest }),
    forceTag: u.force === true,
    subline,
    bar: showsBar(u),
    buttons,
  };
}

export interface OverlayView {
  title: string;
  text: string;
  bar: boolean;
  button: { label: string; action: 'restart' | 'retry'; primary: boolean };
}

export function overlayView(u: UpdateState, t: Translate = zh): OverlayView {
  let tail: string;
  if (u.state === 'ready') tail = t('新版本已下载完成，重启一下就能生效。');
  else if (u.state === 'error') tail = u.message;
  else tail = t('正在准备新版本，稍等片刻。');
  return {
    title: t('请先更新到 v{v}', { v: u.latest }),
    text: t('当前版本 v{v}，需要先完成这次更新才能继续使用工具箱。', { v: u.current || '?' }) + tail,
    bar: showsBar(u),
    button:
      u.state === 'ready'
        ? { label: t('立即重启并更新'), action: 'restart', primary: true }
        : { label: t('重新下载'), action: 'retry', primary: false },
  };
}
