// The four stores wired to one bridge: start-up order, the events each store hears, and the views'
// own calls.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../../src/store';
import { FakeBridge, flush, tool } from '../fixtures';
import type { ToolView } from '../../src/types';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(handlers: Record<string, (...a: any[]) => unknown> = {}, tools: ToolView[] = [tool()]) {
  const bridge = new FakeBridge({ GetTools: () => tools, GetCategories: () => [], ...handlers });
  const store = createStore(bridge);
  return { bridge, store };
}

describe('start-up', () => {
  it('loads data first, then subscribes, in order', async () => {
    const { bridge, store } = setup({
      GetConfig: () => ({ theme: 'light', compactUi: true }),
      AppInfo: () => ({ version: '1.1.3' }),
      AppUpdaterState: () => ({ state: 'available', latest: '2.0' }),
    });
    await store.start();
    expect(bridge.names()).toEqual(['GetToolTable', 'GetCategories', 'GetConfig', 'AppInfo', 'AppUpdaterState']);
    expect(bridge.subscribed).toEqual([
      'app:update',
      'tool:progress',
      'tool:changed',
      'ui:changed',
      'ui:notice',
      'catalog:synced',
      'catalog:updated',
      'tool:autoupdate',
      'ui:open',
    ]);
    expect(store.tools.state.tools).toHaveLength(1);
    expect(store.settings.theme.value).toBe('light');
    expect(store.settings.compact.value).toBe(true);
    expect(store.settings.state.info.version).toBe('1.1.3');
    expect(store.clientUpdate.state.update.latest).toBe('2.0');
    expect(store.clientUpdate.showBanner.value).toBe(true);
  });

  it('works with only the tool operations registered: defaults and no toast', async () => {
    const { store } = setup();
    await store.start();
    expect(store.settings.state.settings).toEqual({});
    expect(store.settings.theme.value).toBe('dark');
    expect(store.settings.density.value).toBe('comfy');
    expect(store.settings.noAnim.value).toBe(false);
    expect(store.clientUpdate.state.update.state).toBe('idle');
    expect(store.chrome.state.toast).toBeNull();
  });

  it('null results give empty lists and records', async () => {
    const { store } = setup({ GetTools: () => null, GetCategories: () => null, GetConfig: () => null, AppInfo: () => null });
    await store.tools.reloadTools();
    await store.settings.reloadSettings();
    expect(store.tools.state.tools).toEqual([]);
    expect(store.tools.state.categories).toEqual([]);
    expect(store.settings.state.settings).toEqual({});
    expect(store.settings.state.info).toEqual({});
  });
});

describe('other events', () => {
  it('tool:changed reloads tools, ui:changed reloads settings', async () => {
    let compact = false;
    const { bridge, store } = setup({ GetConfig: () => ({ compactUi: compact }) });
    await store.start();
    compact = true;
    bridge.calls = [];
    bridge.emit('ui:changed', { compactUi: true });
    bridge.emit('tool:changed', null);
    await flush();
    expect(store.settings.compact.value).toBe(true);
    expect(bridge.names().sort()).toEqual(['AppInfo', 'GetCategories', 'GetConfig', 'GetToolTable']);
  });
});

const sources = import.meta.glob<string>('../../src/**/*.{ts,vue}', { query: '?raw', import: 'default', eager: true });

describe('calls of the views', () => {
  it('only the store holds a bridge to the client', () => {
    const withBridge = Object.entries(sources)
      .filter(([, text]) => /windowBridge\(|window\.tamsel/.test(text))
      .map(([file]) => file.replace('../../src/', ''));
    expect(withBridge.sort()).toEqual(['bridge.ts', 'store/index.ts']);
  });

  it('go to the store\'s bridge', async () => {
    const { bridge, store } = setup({ CheckAppUpdate: () => ({ state: 'idle' }) });
    expect(await store.call('CheckAppUpdate')).toEqual({ state: 'idle' });
    await expect(store.call('PickDataDir')).rejects.toBe('未知操作：PickDataDir');
    expect(bridge.names()).toEqual(['CheckAppUpdate', 'PickDataDir']);
  });
});
