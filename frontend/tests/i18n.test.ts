import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../src/i18n';
import { cardAction, progressStrip, statusText } from '../src/state/tool';
import { createStore } from '../src/store';
import { FakeBridge, tool } from './fixtures';

describe('page language', () => {
  it.each([
    ['zh-CN', '全部工具', undefined, '全部工具'],
    [undefined, '已安装 {n} 个', { n: 3 }, '已安装 3 个'],
    ['en', '全部工具', undefined, 'All tools'],
    ['en', '已安装 {n} 个', { n: 3 }, '3 installed'],
    ['en', '启动失败：{e}', { e: '找不到程序' }, 'Start failed: 找不到程序'],
    ['en', '一段没有译文的话', undefined, '一段没有译文的话'],
    ['en', '{a} and {b}', { a: 1 }, '1 and {b}'],
    ['fr', '全部工具', undefined, '全部工具'],
  ])('%s: %s', (language, text, vars, expected) => {
    expect(translate(language, text, vars)).toBe(expected);
  });

  it('derived card and drawer texts follow the language', () => {
    const en = (text: string, vars?: Record<string, string | number>) => translate('en', text, vars);
    expect(cardAction(tool(), undefined, en)).toEqual({ kind: 'get', label: 'Get' });
    expect(cardAction(tool({ Installed: true, ProgramPath: '/opt/a' }), undefined, en)).toEqual({ kind: 'open', tooltip: 'Program: /opt/a' });
    expect(progressStrip({ toolId: 'a', phase: 'downloading', speed: 1024, eta: 5 }, en)?.status).toBe('1.0 KB/s · 5 s left');
    expect(statusText(tool({ Running: true }), en)).toBe('Running');
  });
});

describe('the store in English', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('toasts and questions are English, while texts from the client stay as sent', async () => {
    const bridge = new FakeBridge({
      GetTools: () => [tool()],
      GetCategories: () => [],
      GetConfig: () => ({ language: 'en' }),
      LaunchTool: () => {
        throw '找不到程序';
      },
    });
    const store = createStore(bridge);
    await store.reloadTools();
    await store.reloadSettings();
    await store.act('launch', store.state.tools[0]);
    expect(store.state.toast).toEqual({ text: 'Start failed: 找不到程序', kind: 'err' });
    void store.act('uninstall', store.state.tools[0]);
    expect(store.state.dialog?.text).toBe('Uninstall “PNG 看图器”? Its files will be deleted.');
    store.answerDialog(false);
  });
});
