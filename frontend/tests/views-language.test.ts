// The views rendered as the page renders them (server rendering, no window needed): choosing
// English changes their own texts at once, while names and messages from the client stay as sent.
import { beforeAll, describe, expect, it } from 'vitest';
import { createSSRApp, h, type Component } from 'vue';
import { renderToString } from 'vue/server-renderer';
import DownloadsView from '../src/views/DownloadsView.vue';
import SettingsView from '../src/views/SettingsView.vue';
import UpdateBanner from '../src/components/UpdateBanner.vue';
import { useSettings } from '../src/store';
import { initialUpdateState } from '../src/logic/update';
import { tool } from './fixtures';

beforeAll(() => {
  // No client here: the store's bridge then rejects every call, which these renders never make.
  Object.assign(globalThis, {
    window: {},
    document: { querySelector: () => null, addEventListener() {}, removeEventListener() {} },
  });
});

const render = (view: Component, props: Record<string, unknown>) => renderToString(createSSRApp({ render: () => h(view, props) }));

const cases: [string, Component, () => Record<string, unknown>, string[], string[]][] = [
  ['downloads view', DownloadsView,
    () => ({ tools: [tool({ ID: 'a', Name: 'PNG 看图器' })], progress: { a: { toolId: 'a', phase: 'error', message: '磁盘已满' } } }),
    ['下载管理', '清空已完成', '失败', '错误：磁盘已满'],
    ['Downloads', 'Clear finished', 'Failed', 'Error: 磁盘已满', 'PNG 看图器']],
  ['settings view', SettingsView,
    () => ({ settings: useSettings().state.settings, info: { version: '1.0.0', channel: 'beta' }, update: { ...initialUpdateState(), message: '已是最新版本' } }),
    ['通用设置', '界面语言', '发布通道：beta', '深色'],
    ['General', 'Language', 'Channel: beta', 'Dark', '已是最新版本', '简体中文']],
  ['update banner', UpdateBanner,
    () => ({ update: { ...initialUpdateState(), state: 'ready', latest: '2.0.0', current: '1.0.0', force: true }, showBanner: true, showOverlay: false }),
    ['发现新版本 v2.0.0', '必须更新', '立即重启'],
    ['New version v2.0.0', 'Required', 'Restart now']],
];

describe('a view after choosing English', () => {
  it.each(cases)('%s', async (_name, view, props, chinese, english) => {
    const settings = useSettings();
    settings.state.settings = { language: 'zh-CN' };
    const before = await render(view, props());
    for (const text of chinese) expect(before).toContain(text);

    settings.state.settings = { language: 'en' };
    const after = await render(view, props());
    for (const text of english) expect(after).toContain(text);
    for (const text of chinese.filter((t) => !english.some((e) => e.includes(t)))) expect(after).not.toContain(text);
  });
});
