// The proxy form of the settings view: what it holds while being edited (nothing is saved until
// "保存"), what a save and a test send, and how a test's outcome is shown. The password is sent only
// when it was typed (an emptied field forgets it); the client never sends it back.
import { zh, type Translate } from '../i18n';
import type { Config, ProxyPasswordState, ProxyTestResult } from '../types';

export type ProxyMode = 'none' | 'system' | 'manual';

export interface ProxyDraft {
  mode: ProxyMode;
  address: string;
  user: string;
  password: string;
  /** The password field was typed in since the form was last taken from the settings. */
  passwordEdited: boolean;
  noProxy: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function proxyMode(v: unknown): ProxyMode {
  return v === 'none' || v === 'manual' ? v : 'system';
}

export function draftFromConfig(cfg: Config | null | undefined): ProxyDraft {
  const c = cfg ?? {};
  return {
    mode: proxyMode(c.proxyMode),
    address: text(c.proxyAddress),
    user: text(c.proxyUser),
    password: '',
    passwordEdited: false,
    noProxy: text(c.noProxy),
  };
}

/** The keys SaveConfig and TestProxy take; the address is trimmed, the password only when typed. */
export function proxyRecord(d: ProxyDraft): Record<string, unknown> {
  const rec: Record<string, unknown> = {
    proxyMode: d.mode,
    proxyAddress: d.address.trim(),
    proxyUser: d.user.trim(),
    noProxy: d.noProxy.trim(),
  };
  if (d.passwordEdited) rec.proxyPassword = d.password;
  return rec;
}

/** The form differs from what is stored (a typed password always counts). */
export function draftChanged(d: ProxyDraft, cfg: Config | null | undefined): boolean {
  const stored = draftFromConfig(cfg);
  return (
    d.passwordEdited ||
    d.mode !== stored.mode ||
    d.address.trim() !== stored.address ||
    d.user.trim() !== stored.user ||
    d.noProxy.trim() !== stored.noProxy
  );
}

/** The line under the password field: where a password is kept, said plainly. */
export function passwordNote(state: ProxyPasswordState | null | undefined, t: Translate = zh): string {
  if (state?.kept === 'session') {
    return t('系统没有可用的密码保管服务，密码只保留到本次退出，不会写入磁盘');
  }
  return t('密码保存在系统的凭据管理中，不写入 config.json');
}

export interface TestOutcome {
  ok: boolean;
  text: string;
}

/** A test's outcome as the view shows it; a refused form or a failed call reads as a failure. */
export function testOutcome(result: ProxyTestResult | null | undefined, t: Translate = zh): TestOutcome {
  const r = result ?? {};
  const message = text(r.message);
  const ok = r.ok === true;
  const via = text(r.proxy);
  const route = via ? t('经代理 {p}', { p: via }) : t('直接连接');
  const status = typeof r.status === 'number' && r.status > 0 ? t('HTTP {n}', { n: r.status }) : '';
  if (ok) return { ok, text: t('连接成功：{route}，{s}', { route, s: status || 'HTTP' }) };
  return { ok, text: t('连接失败：{m}', { m: t(message) || status || t('未知错误') }) };
}

export function testFailure(message: string, t: Translate = zh): TestOutcome {
  return { ok: false, text: t('连接失败：{m}', { m: t(message) }) };
}
