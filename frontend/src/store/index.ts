// The page's state in four stores by domain, wired here to one bridge: window chrome (view, drawer,
// toast, box), settings and client information, the client's own update, and tools with their
// progress. Views take the one they need (useTools(), useSettings(), useClientUpdate(), useChrome());
// each store's state changes only through its own functions.
import { windowBridge, type Bridge, type Operations, type OpName } from '../bridge';
import { createChromeStore } from './chrome';
import { createClientUpdateStore } from './clientUpdate';
import { createSettingsStore, type SettingsOptions } from './settings';
import { createToolsStore } from './tools';

export { TOAST_MS, dialogFocus, type ChromeStore, type Dialog } from './chrome';
export { type ClientUpdateStore } from './clientUpdate';
export { type SettingsOptions, type SettingsStore } from './settings';
export { LAUNCH_RELOAD_MS, type ToolAction, type ToolsStore } from './tools';

export function createStore(bridge: Bridge, options: SettingsOptions = {}) {
  const chrome = createChromeStore();
  const settings = createSettingsStore(bridge, chrome, options);
  const clientUpdate = createClientUpdateStore(bridge, chrome, settings.t);
  const tools = createToolsStore(bridge, { chrome, t: settings.t, reloadSettings: settings.reloadSettings });

  /** Start-up: first the data, then the subscriptions, in the order the client expects. */
  async function start() {
    await tools.reloadTools();
    await settings.reloadSettings();
    bridge.on('app:update', (p) => clientUpdate.mergeUpdateReport(p));
    try {
      clientUpdate.mergeUpdateReport(await bridge.call('AppUpdaterState'));
    } catch {
      // The client may not offer updates; the banner simply stays hidden.
    }
    bridge.on('tool:progress', tools.onProgress);
    // Named tools are read alone; no names means the whole list may have changed.
    bridge.on('tool:changed', (ids) => void (Array.isArray(ids) ? tools.refreshTools(ids) : tools.reloadTools()));
    bridge.on('ui:changed', () => void settings.reloadSettings());
    bridge.on('ui:notice', settings.onNotice);
    bridge.on('catalog:synced', tools.onCatalogSynced);
    bridge.on('catalog:updated', tools.onCatalogUpdated);
    bridge.on('tool:autoupdate', tools.onAutoUpdate);
    bridge.on('ui:open', (p) => void tools.onOpen(p));
  }

  /** A call to the client for views with operations of their own (the settings view). */
  const call = <K extends OpName>(name: K, ...args: Operations[K][0]): Promise<Operations[K][1]> => bridge.call(name, ...args);

  return { chrome, settings, clientUpdate, tools, t: settings.t, call, start };
}

export type Store = ReturnType<typeof createStore>;

let current: Store | null = null;

/**
 * Makes the page's one store on the given bridge (the client's when left out). The demo page gives
 * its stand-in here before anything asks for the store.
 */
export function setupStore(bridge: Bridge = windowBridge()): Store {
  const media = typeof window !== 'undefined' && window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null;
  current = createStore(bridge, { prefersLight: () => media?.matches ?? false });
  return current;
}

/** The page's one store, made on first use with the client's bridge. */
export const useStore = (): Store => current ?? setupStore();
export const useChrome = () => useStore().chrome;
export const useSettings = () => useStore().settings;
export const useClientUpdate = () => useStore().clientUpdate;
export const useTools = () => useStore().tools;
