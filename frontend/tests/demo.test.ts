// The demo page's stand-in bridge: the page starts on it with tools in the states a card can show,
// installs run to their end, and the client's page never reaches it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoBridge } from '../src/demo/bridge';
import { cardAction } from '../src/logic/tool';
import { createStore } from '../src/store';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function started(options: Parameters<typeof demoBridge>[0] = {}) {
  const store = createStore(demoBridge(options));
  await store.start();
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

describe('the demo page', () => {
  it('starts with tools in every state a card shows, categories, settings and an update', async () => {
    const { tools, settings, clientUpdate } = await started({ pace: 0 });
    const kinds = new Set(tools.state.tools.map((t) => cardAction(t, tools.state.progress[t.ID]).kind));
    expect([...kinds].sort()).toEqual(['get', 'locate', 'open', 'running', 'transferring', 'update']);
    expect(tools.state.categories.length).toBeGreaterThan(3);
    expect(Object.values(tools.state.progress).map((p) => p.phase).sort()).toEqual(['downloading', 'downloading', 'error']);
    expect(settings.state.info.version).toBe('1.4.2');
    expect(settings.theme.value).toBe('dark');
    expect(clientUpdate.state.update.state).toBe('ready');
    expect(clientUpdate.showBanner.value).toBe(true);
  });

  it.each([
    ['forced', 'downloading', true],
    ['none', 'idle', false],
  ])('starts in the update state asked for: %s', async (update, state, overlay) => {
    const { clientUpdate } = await started({ update, pace: 0 });
    expect(clientUpdate.state.update.state).toBe(state);
    expect(clientUpdate.showOverlay.value).toBe(overlay);
  });

  it('an install reports its steps and ends installed; the card then opens the tool', async () => {
    const { tools } = await started({ pace: 100 });
    const png = tools.state.tools.find((t) => t.ID === 'png-viewer')!;
    tools.act('install', png);
    await vi.advanceTimersByTimeAsync(100 * 6 + 1); // six reports of 6 %
    expect(tools.state.progress['png-viewer']).toMatchObject({ phase: 'downloading', percent: 36 });
    await vi.advanceTimersByTimeAsync(100 * 40);
    expect(tools.state.progress['png-viewer'].phase).toBe('installed');
    const after = tools.state.tools.find((t) => t.ID === 'png-viewer')!;
    expect(after.Installed).toBe(true);
    expect(cardAction(after, tools.state.progress['png-viewer']).kind).toBe('open');
  });

  it('a cancelled install stays cancelled, and uninstall refuses a running tool as the client does', async () => {
    const { tools, chrome } = await started({ pace: 100 });
    const png = tools.state.tools.find((t) => t.ID === 'png-viewer')!;
    tools.act('install', png);
    await vi.advanceTimersByTimeAsync(300);
    tools.act('cancel', png);
    await vi.advanceTimersByTimeAsync(5000);
    expect(tools.state.progress['png-viewer']).toMatchObject({ phase: 'canceled', message: '已取消' });

    const running = tools.state.tools.find((t) => t.Running)!;
    const done = tools.act('uninstall', running);
    chrome.answerDialog(true);
    await done;
    expect(chrome.state.toast).toEqual({ text: '卸载失败：工具正在运行，请先结束进程', kind: 'err' });
  });
});

// The client embeds what the build reaches from src/main.ts; the demo must not be part of it.
const sources = import.meta.glob<string>('../src/**/*.{ts,vue}', { query: '?raw', import: 'default', eager: true });

function reachable(entry: string): Set<string> {
  const seen = new Set<string>();
  const queue = [entry];
  while (queue.length) {
    const file = queue.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    for (const m of (sources[file] ?? '').matchAll(/(?:from|import)\s*\(?\s*'(\.[^']+)'/g)) {
      const base = new URL(m[1], `http://x/${file.replace('../', '')}`).pathname.slice(1);
      const found = ['', '.ts', '.vue', '/index.ts'].map((ext) => `../${base}${ext}`).find((f) => f in sources);
      if (found) queue.push(found);
    }
  }
  return seen;
}

describe('the page the client embeds', () => {
  it('does not reach the demo', () => {
    const files = reachable('../src/main.ts');
    expect(files).toContain('../src/store/tools.ts');
    expect(files).toContain('../src/components/ToolCard.vue');
    expect([...files].filter((f) => f.includes('/demo/'))).toEqual([]);
    expect(reachable('../src/demo/main.ts')).toContain('../src/demo/bridge.ts');
  });
});
