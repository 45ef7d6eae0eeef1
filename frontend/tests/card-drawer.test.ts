// The card and the drawer rendered as the page renders them (server rendering, no window needed):
// what they show for the category, the uninstall button in the states the client refuses it, and
// the English words of the locate row.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createSSRApp, h, type Component } from 'vue';
import { renderToString } from 'vue/server-renderer';
import ToolCard from '../src/components/ToolCard.vue';
import ToolDrawer from '../src/components/ToolDrawer.vue';
import { useSettings, useTools } from '../src/store';
import type { ProgressRecord, ToolView } from '../src/types';
import { tool } from './fixtures';

beforeAll(() => {
  Object.assign(globalThis, {
    window: {},
    document: { querySelector: () => null, addEventListener() {}, removeEventListener() {} },
  });
});

const render = (view: Component, props: Record<string, unknown>) => renderToString(createSSRApp({ render: () => h(view, props) }));
// The text of the first element with the class, tags and comments removed.
const textOf = (html: string, cls: string) => {
  const m = new RegExp(`class="${cls}"[^>]*>(.*?)</(td|span|b|p)>`).exec(html);
  return m ? m[1].replace(/<[^>]+>/g, '').trim() : null;
};

beforeEach(() => {
  useSettings().state.settings = {};
  useTools().state.categories = [
    { ID: 'daily', Name: '日常小工具', Icon: 'box' },
    { ID: 'dev', Name: '开发工具', Icon: 'code' },
  ];
});

describe('the category a card and the drawer show', () => {
  it.each([
    ['the name for a stored id', 'daily', '日常小工具'],
    ['the name for a stored name', '开发工具', '开发工具'],
    ['the stored text for an unknown category', 'misc', 'misc'],
  ])('%s', async (_name, category, shown) => {
    const t = tool({ Category: category });
    expect(textOf(await render(ToolCard, { tool: t }), 'meta')).toMatch(new RegExp(` · ${shown}$`));
    expect(textOf(await render(ToolDrawer, { tool: t, locating: false }), 'category')).toBe(shown);
  });
});

describe('the drawer\'s uninstall button', () => {
  const installed = tool({ Installed: true });
  const cases: [string, ToolView, ProgressRecord | undefined, string | null][] = [
    ['enabled for an installed tool', installed, undefined, null],
    ['disabled while the tool runs', tool({ Installed: true, Running: true }), undefined, '工具正在运行，请先结束进程'],
    ['disabled while an update downloads', installed, { toolId: 'png', phase: 'downloading' }, '工具正在安装，请等待安装结束'],
    ['disabled while a setup runs', tool({ Installed: true, Launch: { Kind: 'installer' } }), { toolId: 'png', phase: 'installing' }, '工具正在安装，请等待安装结束'],
    ['enabled for a queued record (a refused install stays queued)', installed, { toolId: 'png', phase: 'queue' }, null],
    ['enabled once the install ended', installed, { toolId: 'png', phase: 'error' }, null],
  ];
  it.each(cases)('%s', async (_name, t, prog, reason) => {
    const html = await render(ToolDrawer, { tool: t, locating: false, prog });
    const foot = html.slice(html.indexOf('drawer-foot'));
    const button = /<button[^>]*class="btn danger"[^>]*>(?=(?:(?!<\/button>).)*(?:卸载|清理))/.exec(foot)?.[0] ?? '';
    expect(button).not.toBe('');
    expect(button.includes(' disabled')).toBe(reason !== null);
    expect(textOf(html, 'foot-note')).toBe(reason);
    if (reason) expect(button).toContain(`title="${reason}"`);
  });
});

describe('the locate row in English', () => {
  it('the pill and its button read differently', async () => {
    useSettings().state.settings = { language: 'en' };
    const html = await render(ToolCard, { tool: tool({ NeedLocate: true, Launch: { Kind: 'installer' } }) });
    const actions = html.slice(html.indexOf('class="actions"'));
    expect(actions).toContain('To locate');
    expect(/<button[^>]*>.*?Locate<\/button>/.test(actions)).toBe(true);
  });
});

describe('the drawer\'s versions section', () => {
  const kept = { Installed: true, InstalledVersion: '2.0', PreviousVersion: '1.0', PreviousSize: 3 * 1024 * 1024 };
  const section = (html: string) => {
    const at = html.indexOf('class="kv versions"');
    return at < 0 ? '' : html.slice(at, html.indexOf('drawer-foot'));
  };
  const rollbackButton = (html: string) => /<div class="rollback"[^>]*>\s*<button[^>]*>/.exec(html)?.[0] ?? '';

  it('shows the hold switch, the kept version with its size and the roll-back', async () => {
    const html = section(await render(ToolDrawer, { tool: tool({ ...kept, Held: true }), locating: false }));
    expect(html).toMatch(/role="switch"[^>]*aria-checked="true"[^>]*aria-label="暂停自动更新"/);
    expect(textOf(html, 'previous')).toBe('v1.0 · 3.0 MB');
    expect(rollbackButton(html)).toMatch(/<button class="btn"/);
    expect(rollbackButton(html)).not.toContain('disabled');
    expect(html).toContain('回退到 v1.0');
    expect(textOf(html, 'section-note hold-note')).toBe('新版本不会自动安装，可随时手动更新');
  });

  it('without a kept version there is no roll-back, and the switch is off when not held', async () => {
    const html = section(await render(ToolDrawer, { tool: tool({ Installed: true }), locating: false }));
    expect(html).toMatch(/role="switch"[^>]*aria-checked="false"/);
    expect(textOf(html, 'previous')).toBe('未保留');
    expect(html).not.toContain('class="rollback"');
  });

  it.each([
    ['a tool not installed', tool()],
    ['a setup-type tool', tool({ ...kept, Launch: { Kind: 'installer' } })],
  ])('is left out for %s', async (_name, t) => {
    expect(section(await render(ToolDrawer, { tool: t, locating: false }))).toBe('');
  });

  it.each([
    ['while the tool runs', tool({ ...kept, Running: true }), undefined, '工具正在运行，请先结束进程'],
    ['while an update downloads', tool(kept), { toolId: 'png', phase: 'downloading' }, '工具正在安装，请等待安装结束'],
  ])('the roll-back is disabled %s, with the reason', async (_name, t, prog, reason) => {
    const html = section(await render(ToolDrawer, { tool: t, locating: false, prog }));
    const button = rollbackButton(html);
    expect(button).toContain(' disabled');
    expect(button).toContain(`title="${reason}"`);
    expect(textOf(html, 'section-note')).toBe(reason);
  });

  it('reads in English', async () => {
    useSettings().state.settings = { language: 'en' };
    const html = section(await render(ToolDrawer, { tool: tool({ ...kept, Held: true, HasUpdate: true, Version: '3.0' }), locating: false }));
    expect(html).toContain('aria-label="Pause automatic updates"');
    expect(html).toContain('Roll back to v1.0');
    expect(textOf(html, 'section-note hold-note')).toBe('v3.0 is not installed automatically; click “Update” to install it yourself');
  });
});
