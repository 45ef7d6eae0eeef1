// Small builders shared by the tests: a tool record with sensible defaults, and a stand-in for the
// client's bridge that answers from a table of handlers and rejects unknown operations as the
// client does.
import type { Bridge } from '../src/bridge';
import { toToolTable, type ToolView } from '../src/types';

export function tool(over: Partial<ToolView> = {}): ToolView {
  return {
    ID: 'png',
    Name: 'PNG 看图器',
    Version: '1.2.0',
    Category: 'image',
    Desc: '轻量 PNG 浏览工具',
    Tags: ['图片', '浏览'],
    Icon: '',
    IconKind: 'image',
    IconColor: 'blue',
    Author: 'Tamsel',
    Pkg: { Size: 1024 },
    Launch: { Kind: 'app', Entry: 'png.exe', RunName: '', RunPath: '' },
    Installed: false,
    InstalledVersion: '',
    Running: false,
    HasUpdate: false,
    InstallDir: '',
    UseCount: 0,
    ProgramPath: '',
    NeedLocate: false,
    ...over,
  };
}

type Handler = (...args: any[]) => unknown;

export class FakeBridge implements Bridge {
  calls: { name: string; args: unknown[] }[] = [];
  handlers: Record<string, Handler>;
  private listeners = new Map<string, ((p: any) => void)[]>();
  subscribed: string[] = [];

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = handlers;
  }

  call(name: string, ...args: unknown[]): Promise<any> {
    this.calls.push({ name, args });
    let h = this.handlers[name];
    // The views of some tools, and the whole list in the table form the page reads, from the test's
    // list (its GetTools) unless it answers them itself.
    const all = this.handlers.GetTools;
    if (!h && name === 'GetToolViews' && all) {
      h = async (ids: string[]) => ((await all()) as ToolView[] | null ?? []).filter((t) => ids.includes(t.ID));
    }
    if (!h && name === 'GetToolTable' && all) {
      h = async () => {
        const list = (await all()) as ToolView[] | null;
        return list === null ? null : toToolTable(list);
      };
    }
    if (!h) return Promise.reject(`未知操作：${name}`);
    try {
      return Promise.resolve(h(...args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  on(event: string, handler: (p: any) => void) {
    this.subscribed.push(event);
    const list = this.listeners.get(event) ?? [];
    list.push(handler);
    this.listeners.set(event, list);
    return () => {};
  }

  emit(event: string, payload: unknown) {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  names() {
    return this.calls.map((c) => c.name);
  }
}

/** Lets every settled promise run its continuations. */
export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
