import { describe, expect, it } from 'vitest';
import {
  activeTaskCount,
  downloadTasks,
  phasePill,
  progressTrack,
  taskControls,
  taskExplanation,
  type TaskProgress,
} from '../src/logic/downloads';
import { formatSize, speedText } from '../src/format';

const fmt = { size: formatSize, speed: speedText };
const tool = (ID: string) => ({ ID, Name: ID.toUpperCase(), Version: '1.0' });

const unlisted = (ID: string) => ({ ID, Name: ID, Version: '' });

describe('downloadTasks', () => {
  it('keeps list order, puts unfinished tasks first and shows records of unlisted tools after the listed ones', () => {
    const tools = ['a', 'b', 'c', 'd', 'e', 'f'].map(tool);
    const progs: Record<string, TaskProgress> = {
      gone: { phase: 'installing' },
      a: { phase: 'installed' },
      b: { phase: 'downloading' },
      c: { phase: 'error' },
      // no record for d
      e: { phase: 'queue' },
      left: { phase: 'error' },
      f: { phase: 'canceled' },
    };
    const tasks = downloadTasks(tools, progs, unlisted);
    expect(tasks.map((t) => [t.tool.ID, t.listed])).toEqual([
      ['b', true], ['e', true], ['gone', false], ['a', true], ['c', true], ['f', true], ['left', false],
    ]);
    expect(tasks[2].tool).toEqual({ ID: 'gone', Name: 'gone', Version: '' });
  });

  it('counts a record without a phase, or with an unknown one, as unfinished', () => {
    const tools = ['a', 'b', 'c'].map(tool);
    const progs: Record<string, TaskProgress> = { a: { phase: 'done' }, b: {}, c: { phase: 'paused' } };
    expect(downloadTasks(tools, progs, unlisted).map((t) => t.tool.ID)).toEqual(['b', 'c', 'a']);
  });

  it('pairs each tool with its own record', () => {
    const rec = { phase: 'verifying', percent: 40 };
    const [task] = downloadTasks([tool('x')], { x: rec }, unlisted);
    expect(task.prog).toBe(rec);
  });

  it('a tool id that names something every object has is just an id', () => {
    expect(downloadTasks([tool('constructor'), tool('toString')], {}, unlisted)).toEqual([]);
  });
});

describe('phasePill', () => {
  it.each([
    ['queue', '排队中', 'neutral'],
    ['downloading', '下载中', 'neutral'],
    ['retrying', '重试中', 'neutral'],
    ['verifying', '校验中', 'neutral'],
    ['extracting', '解压中', 'neutral'],
    ['done', '下载完成', 'ok'],
    ['installing', '安装中', 'neutral'],
    ['installed', '安装完成', 'ok'],
    ['error', '失败', 'warn'],
    ['canceled', '已取消', 'faint'],
    ['paused', 'paused', 'neutral'],
    ['toString', 'toString', 'neutral'],
    [undefined, '', 'neutral'],
  ])('%s → %s (%s)', (phase, text, tone) => {
    expect(phasePill(phase)).toEqual({ text, tone });
  });
});

describe('taskExplanation', () => {
  it.each<[string, TaskProgress, string]>([
    ['error with message', { phase: 'error', message: 'SHA256 不匹配' }, '错误：SHA256 不匹配'],
    ['error without message', { phase: 'error' }, '错误：'],
    ['canceled ignores the message', { phase: 'canceled', message: '已取消' }, '已取消下载'],
    ['installing with message', { phase: 'installing', message: '请完成安装向导' }, '请完成安装向导'],
    ['installing without message', { phase: 'installing', message: '' }, '正在等待安装完成…'],
    ['installed', { phase: 'installed', message: '安装完成' }, '安装完成，可以打开使用'],
    ['installed without message', { phase: 'installed' }, '安装完成，可以打开使用'],
    ['a roll-back says what it did', { phase: 'installed', message: '已回退到 v1.0' }, '已回退到 v1.0'],
    ['done', { phase: 'done' }, '下载完成，正在安装…'],
    ['extracting', { phase: 'extracting' }, '正在解压文件…'],
    ['verifying', { phase: 'verifying' }, '正在校验文件完整性…'],
    ['retrying with message', { phase: 'retrying', message: '第 2 次重试' }, '第 2 次重试'],
    ['retrying without message', { phase: 'retrying' }, '网络异常，正在自动重试…'],
    [
      'downloading with speed and eta',
      { phase: 'downloading', done: 1572864, total: 10485760, speed: 524288, eta: 17 },
      '1.5 MB / 10.0 MB · 512.0 KB/s · 剩余 17 秒',
    ],
    [
      'downloading with speed 0 and eta 0 ends after the separator',
      { phase: 'downloading', done: 1572864, total: 10485760, speed: 0, eta: 0 },
      '1.5 MB / 10.0 MB · ',
    ],
    ['downloading with unknown sizes', { phase: 'downloading' }, '— / — · '],
    ['queue', { phase: 'queue', message: 'x' }, '排队中，前面的任务完成后会自动开始…'],
    ['unknown phase with message', { phase: 'paused', message: '暂停' }, '暂停'],
    ['unknown phase without message', { phase: 'paused' }, '—'],
    ['no phase at all', {}, '—'],
  ])('%s', (_name, prog, text) => {
    expect(taskExplanation(prog, fmt)).toBe(text);
  });
});

describe('activeTaskCount', () => {
  it('counts downloading, verifying, extracting and installing only', () => {
    const phases = ['queue', 'downloading', 'retrying', 'verifying', 'extracting', 'installing', 'done', 'installed', 'error', 'canceled'];
    const tasks = phases.map((phase, i) => ({ tool: tool(String(i)), prog: { phase } }));
    expect(activeTaskCount(tasks)).toBe(4);
  });
});

describe('progressTrack', () => {
  it.each<[TaskProgress, string, number]>([
    [{ phase: 'downloading', percent: 37 }, 'brand', 37],
    [{ phase: 'queue' }, 'brand', 0],
    [{ phase: 'error', percent: 60 }, 'brand', 60],
    [{ phase: 'done', percent: 100 }, 'ok', 100],
    [{ phase: 'installed', percent: 80 }, 'ok', 80],
    [{ phase: 'installing', percent: 10 }, 'activity', 100],
    [{ phase: 'downloading', percent: 140 }, 'brand', 100],
    [{ phase: 'downloading', percent: -5 }, 'brand', 0],
  ])('%j → %s %d', (prog, kind, width) => {
    expect(progressTrack(prog)).toEqual({ kind, width });
  });
});

describe('taskControls', () => {
  it.each([
    ['queue', true, null],
    ['downloading', true, null],
    ['verifying', true, null],
    ['extracting', true, null],
    ['retrying', false, null],
    ['installing', false, '打开安装目录（安装向导需要你手动点完）'],
    ['installed', false, '打开目录'],
    ['done', false, null],
    ['error', false, null],
    ['canceled', false, null],
  ])('%s', (phase, cancel, opendir) => {
    expect(taskControls(phase)).toEqual({ cancel, opendir });
  });
});
