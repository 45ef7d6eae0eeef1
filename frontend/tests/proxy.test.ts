import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../src/i18n';
import { draftChanged, draftFromConfig, passwordNote, proxyRecord, testFailure, testOutcome, type ProxyDraft } from '../src/logic/proxy';
import { createStore } from '../src/store';
import { FakeBridge } from './fixtures';

const en = (text: string, vars?: Record<string, string | number>) => translate('en', text, vars);
const draft = (over: Partial<ProxyDraft> = {}): ProxyDraft => ({ ...draftFromConfig({}), ...over });

describe('the proxy form', () => {
  it.each<[string, Record<string, unknown>, Partial<ProxyDraft>]>([
    ['an empty record is the system proxy', {}, { mode: 'system', address: '', user: '', noProxy: '' }],
    ['stored values', { proxyMode: 'manual', proxyAddress: 'http://p:1', proxyUser: 'u', noProxy: 'a,b' },
      { mode: 'manual', address: 'http://p:1', user: 'u', noProxy: 'a,b' }],
    ['an unknown mode reads as system', { proxyMode: 'auto' }, { mode: 'system' }],
    ['none', { proxyMode: 'none' }, { mode: 'none' }],
    ['values of the wrong type count as missing', { proxyAddress: 3, proxyUser: null }, { address: '', user: '' }],
  ])('from the settings: %s', (_name, cfg, expected) => {
    expect(draftFromConfig(cfg)).toMatchObject({ ...expected, password: '', passwordEdited: false });
  });

  it('sends the password only when it was typed, an emptied field included', () => {
    const base = draft({ mode: 'manual', address: ' http://p:1 ', user: ' u ', password: 'pw', noProxy: ' a ' });
    expect(proxyRecord(base)).toEqual({ proxyMode: 'manual', proxyAddress: 'http://p:1', proxyUser: 'u', noProxy: 'a' });
    expect(proxyRecord({ ...base, passwordEdited: true })).toMatchObject({ proxyPassword: 'pw' });
    expect(proxyRecord({ ...base, password: '', passwordEdited: true })).toMatchObject({ proxyPassword: '' });
  });

  it.each<[string, Partial<ProxyDraft>, boolean]>([
    ['as stored', {}, false],
    ['spaces around the address only', { address: ' http://p:1 ' }, false],
    ['another mode', { mode: 'none' }, true],
    ['another address', { address: 'http://q:1' }, true],
    ['a typed password, even the same empty one', { passwordEdited: true }, true],
    ['another no-proxy list', { noProxy: 'x' }, true],
  ])('changed: %s', (_name, over, changed) => {
    const stored = { proxyMode: 'manual', proxyAddress: 'http://p:1', proxyUser: 'u', noProxy: '' };
    expect(draftChanged({ ...draftFromConfig(stored), ...over }, stored)).toBe(changed);
  });

  it('says plainly where the password is kept', () => {
    expect(passwordNote({ set: true, kept: 'session' })).toContain('只保留到本次退出');
    expect(passwordNote({ set: true, kept: 'system' })).toContain('不写入 config.json');
    expect(passwordNote({ kept: 'session' }, en)).toContain('never written to disk');
  });

  it.each<[string, Record<string, unknown> | null, string, string]>([
    ['through a proxy', { ok: true, status: 200, proxy: '127.0.0.1:3128' }, '连接成功：经代理 127.0.0.1:3128，HTTP 200',
      'Connected: through proxy 127.0.0.1:3128, HTTP 200'],
    ['direct', { ok: true, status: 204, proxy: '' }, '连接成功：直接连接，HTTP 204', 'Connected: direct, HTTP 204'],
    ['the proxy asks for credentials', { ok: false, status: 0, message: '代理服务器 p:1 要求身份验证（407），请检查代理的用户名和密码' },
      '连接失败：代理服务器 p:1 要求身份验证（407），请检查代理的用户名和密码',
      'Connection failed: 代理服务器 p:1 要求身份验证（407），请检查代理的用户名和密码'],
    ['a status without a message', { ok: false, status: 404 }, '连接失败：HTTP 404', 'Connection failed: HTTP 404'],
    ['no answer at all', null, '连接失败：未知错误', 'Connection failed: unknown error'],
  ])('a test outcome: %s', (_name, result, zhText, enText) => {
    expect(testOutcome(result).text).toBe(zhText);
    expect(testOutcome(result, en).text).toBe(enText);
    expect(testOutcome(result).ok).toBe(result?.ok === true);
  });

  it('a refused form reads in the page language', () => {
    expect(testFailure('代理地址需以 http://、https:// 或 socks5:// 开头', en)).toEqual({
      ok: false,
      text: 'Connection failed: The proxy address must start with http://, https:// or socks5://',
    });
  });
});

describe('a refused proxy save', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['zh-CN', '代理地址需以 http://、https:// 或 socks5:// 开头'],
    ['en', 'The proxy address must start with http://, https:// or socks5://'],
  ])('is told in the page language (%s)', async (language, shown) => {
    const bridge = new FakeBridge({
      GetConfig: () => ({ language }),
      AppInfo: () => ({}),
      SaveConfig: () => {
        throw '代理地址需以 http://、https:// 或 socks5:// 开头';
      },
    });
    const { settings, chrome } = createStore(bridge);
    await settings.reloadSettings();
    expect(await settings.save({ proxyMode: 'manual', proxyAddress: 'proxy:1' })).toBe(false);
    expect(chrome.state.toast).toEqual({ text: shown, kind: 'err' });
  });
});
