import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChromeStore } from '../../src/store/chrome';
import { createSettingsStore, type SettingsOptions } from '../../src/store/settings';
import { FakeBridge } from '../fixtures';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// The settings store on its own: it needs only the bridge and the chrome's toast line.
function setup(handlers: Record<string, (...a: any[]) => unknown>, options: SettingsOptions = {}) {
  const bridge = new FakeBridge(handlers);
  const chrome = createChromeStore();
  return { bridge, chrome, settings: createSettingsStore(bridge, chrome, options) };
}

const toastOf = (s: { toast: { text: string; kind: string } | null }) => (s.toast ? [s.toast.text, s.toast.kind] : null);

describe('theme', () => {
  it.each([
    [{}, false, 'dark', 'comfy', false],
    [{ theme: 'light', density: 'compact', animations: false }, false, 'light', 'compact', true],
    [{ theme: 'system' }, true, 'light', 'comfy', false],
    [{ theme: 'system' }, false, 'dark', 'comfy', false],
    [{ theme: 'odd', density: 'odd', animations: true }, true, 'dark', 'comfy', false],
  ])('%j (system light %s) → %s %s no-anim %s', async (cfg, light, theme, density, noAnim) => {
    const { settings } = setup({ GetConfig: () => cfg }, { prefersLight: () => light });
    await settings.reloadSettings();
    expect([settings.theme.value, settings.density.value, settings.noAnim.value]).toEqual([theme, density, noAnim]);
  });

  it('follows a change of the system preference when set to system', async () => {
    const { settings } = setup({ GetConfig: () => ({ theme: 'system' }) }, { prefersLight: () => false });
    await settings.reloadSettings();
    settings.setPrefersLight(true);
    expect(settings.theme.value).toBe('light');
  });
});

describe('settings actions', () => {
  it.each([
    ['saved', () => null, true, ['设置已保存', 'ok']],
    ['refused: the client\'s reason shows', () => { throw '开机自动启动设置失败：mkdir autostart: Not a directory'; }, false,
      ['开机自动启动设置失败：mkdir autostart: Not a directory', 'err']],
    ['refused with an error object', () => { throw new Error('写入设置文件失败：磁盘已满'); }, false, ['写入设置文件失败：磁盘已满', 'err']],
  ])('save: %s', async (_name, save, ok, toast) => {
    const { bridge, chrome, settings } = setup({ SaveConfig: save, GetConfig: () => ({ autoStart: false }), AppInfo: () => ({}) });
    expect(await settings.save({ autoStart: true })).toBe(ok);
    expect(bridge.calls[0].args).toEqual([{ autoStart: true }]);
    // Either way the settings are read again, so the controls show what is stored.
    expect(bridge.names()).toEqual(['SaveConfig', 'GetConfig', 'AppInfo']);
    expect(settings.state.settings).toEqual({ autoStart: false });
    expect(toastOf(chrome.state)).toEqual(toast);
  });
  // A save that was written but whose start at login could not be registered: the client's notice
  // arrives before the answer and is what the user reads, not "设置已保存".
  it('a notice sent during a save takes the place of the saved toast; one outside a save shows at once', async () => {
    const notice = { level: 'error', message: '开机自动启动设置失败：mkdir autostart: Not a directory' };
    let bridgeRef: FakeBridge | null = null;
    const { bridge, chrome, settings } = setup({
      SaveConfig: () => {
        bridgeRef!.emit('ui:notice', notice);
        return null;
      },
      GetConfig: () => ({ autoStart: true }),
      AppInfo: () => ({}),
    });
    bridgeRef = bridge;
    bridge.on('ui:notice', settings.onNotice);
    expect(await settings.save({ autoStart: true })).toBe(true);
    expect(toastOf(chrome.state)).toEqual([notice.message, 'err']);
    expect(settings.state.settings).toEqual({ autoStart: true });

    bridge.handlers.SaveConfig = () => null;
    expect(await settings.save({ theme: 'light' })).toBe(true);
    expect(toastOf(chrome.state)).toEqual(['设置已保存', 'ok']);

    bridge.emit('ui:notice', { level: 'error', message: '另一件事' });
    expect(toastOf(chrome.state)).toEqual(['另一件事', 'err']);
    bridge.emit('ui:notice', { message: '' });
    expect(toastOf(chrome.state)).toEqual(['另一件事', 'err']);
  });
});
