import { describe, expect, it } from 'vitest';
import {
  cardAction,
  drawerFirst,
  hasUpdateControls,
  holdNote,
  locateName,
  locateTip,
  previousLine,
  progressStrip,
  ringDashArray,
  ringDashOffset,
  rollbackBlock,
  rollbackLabel,
  statusText,
  versionBefore,
} from '../src/logic/tool';
import type { ProgressRecord, ToolView } from '../src/types';
import { tool } from './fixtures';

const installer = (over: Partial<ToolView> = {}) =>
  tool({ Launch: { Kind: 'installer', Entry: 'setup.exe', RunName: 'app.exe', RunPath: '' }, ...over });
const rec = (over: Partial<ProgressRecord>): ProgressRecord => ({ toolId: 'png', ...over });

describe('card action area', () => {
  it.each([
    ['running wins over a transfer', tool({ Running: true, Installed: true }), rec({ phase: 'downloading', percent: 5 }), { kind: 'running' }],
    ['downloading shows the ring with the percent', tool(), rec({ phase: 'downloading', percent: 37 }), { kind: 'transferring', percent: 37, centre: '37%' }],
    ['verifying shows the percent', tool(), rec({ phase: 'verifying', percent: 100 }), { kind: 'transferring', percent: 100, centre: '100%' }],
    ['extracting leaves the centre empty', tool(), rec({ phase: 'extracting', percent: 60 }), { kind: 'transferring', percent: 60, centre: '' }],
    ['a missing percent counts as 0', tool(), rec({ phase: 'downloading' }), { kind: 'transferring', percent: 0, centre: '0%' }],
    [
      'installing without a message',
      installer(),
      rec({ phase: 'installing' }),
      { kind: 'installing', label: '安装中…', tooltip: '正在等待安装完成' },
    ],
    [
      'installing with a message',
      installer(),
      rec({ phase: 'installing', message: '请完成安装向导' }),
      { kind: 'installing', label: '安装中', tooltip: '请完成安装向导' },
    ],
    ['installer waiting to be located', installer({ NeedLocate: true }), undefined, { kind: 'locate' }],
    ['installed with an update', tool({ Installed: true, HasUpdate: true }), undefined, { kind: 'update' }],
    ['installed without a program path', tool({ Installed: true }), undefined, { kind: 'open', tooltip: '' }],
    [
      'installed with a program path',
      installer({ Installed: true, ProgramPath: 'C:\\App\\app.exe' }),
      undefined,
      { kind: 'open', tooltip: '程序位置：C:\\App\\app.exe' },
    ],
    ['not installed', tool(), undefined, { kind: 'get', label: '获取' }],
    ['not installed installer', installer(), undefined, { kind: 'get', label: '安装' }],
    ['a queued tool still offers get', tool(), rec({ phase: 'queue' }), { kind: 'get', label: '获取' }],
    ['a retrying tool still offers get', tool(), rec({ phase: 'retrying' }), { kind: 'get', label: '获取' }],
    ['a finished record leaves the state rows', tool({ Installed: true }), rec({ phase: 'installed' }), { kind: 'open', tooltip: '' }],
    ['kind must be exactly installer', tool({ Launch: { Kind: 'Installer' } }), undefined, { kind: 'get', label: '获取' }],
  ])('%s', (_name, t, prog, expected) => {
    expect(cardAction(t, prog)).toEqual(expected);
  });
});

describe('progress strip under the bar', () => {
  it.each([
    ['none without a record', undefined, null],
    ['none while queued', rec({ phase: 'queue' }), null],
    [
      'speed and time left',
      rec({ phase: 'downloading', done: 1536, total: 1048576, speed: 2048, eta: 7 }),
      { amount: '1.5 KB / 1.0 MB', status: '2.0 KB/s · 剩余 7 秒' },
    ],
    ['no time left part when eta is 0', rec({ phase: 'downloading', done: 0, total: 0, speed: 512, eta: 0 }), { amount: '— / —', status: '512 B/s' }],
    ['nothing on the right without speed or eta', rec({ phase: 'downloading' }), { amount: '— / —', status: '' }],
    ['extracting', rec({ phase: 'extracting', done: 0, total: 10 }), { amount: '— / 10 B', status: '正在解压' }],
    ['verifying', rec({ phase: 'verifying', speed: 99, eta: 3 }), { amount: '— / —', status: '正在校验' }],
  ])('%s', (_name, prog, expected) => {
    expect(progressStrip(prog)).toEqual(expected);
  });
});

describe('progress ring', () => {
  it.each([
    [0, '94.2'],
    [50, '47.1'],
    [100, '0.0'],
    [33, '63.1'],
  ])('%i %% gives the offset %s', (percent, offset) => {
    expect(ringDashArray()).toBe('94.2');
    expect(ringDashOffset(percent)).toBe(offset);
  });
});

describe('drawer status text', () => {
  it.each([
    ['running', tool({ Running: true, Installed: true, HasUpdate: true }), '运行中'],
    ['update', tool({ Installed: true, HasUpdate: true }), '有更新'],
    ['installed', tool({ Installed: true }), '已安装'],
    ['installer to locate', installer({ NeedLocate: true }), '已安装，待定位'],
    ['installer not installed', installer(), '未安装（需先安装）'],
    ['not installed', tool(), '未安装'],
    ['a portable tool ignores NeedLocate', tool({ NeedLocate: true }), '未安装'],
  ])('%s', (_name, t, text) => {
    expect(statusText(t)).toBe(text);
  });
});

describe('locate name', () => {
  it.each([
    ['run name, trimmed', '  Foo.exe ', 'C:\\Other\\bar.exe', 'Foo.exe'],
    ['blank run name falls back to the path', '   ', 'C:\\Apps\\Foo\\bar.exe', 'bar.exe'],
    ['trailing backslash', '', 'C:\\Apps\\Foo\\', 'Foo'],
    ['trailing slashes of both kinds', '', 'C:/Apps/Foo/\\/', 'Foo'],
    ['forward slashes', '', '/opt/tool/run', 'run'],
    ['a bare name', '', 'run.exe', 'run.exe'],
    ['both empty', '', '', ''],
    ['only separators', '', '\\\\', ''],
  ])('%s', (_name, runName, runPath, expected) => {
    expect(locateName(installer({ Launch: { Kind: 'installer', RunName: runName, RunPath: runPath, Entry: 's.exe' } }))).toBe(expected);
  });
});

describe('drawer locate tip and first foot button', () => {
  it.each([
    ['located', installer({ Installed: true, ProgramPath: 'C:\\a.exe' }), { kind: 'located' }],
    ['with a locate name', installer(), { kind: 'name', name: 'app.exe' }],
    ['without a locate name', installer({ Launch: { Kind: 'installer', Entry: 'setup.exe' } }), { kind: 'entry', entry: 'setup.exe' }],
  ])('tip: %s', (_name, t, expected) => {
    expect(locateTip(t)).toEqual(expected);
  });

  it.each([
    ['running', tool({ Running: true, Installed: true }), 'kill'],
    ['to locate', installer({ NeedLocate: true }), 'locate'],
    ['installed', tool({ Installed: true }), 'launch'],
    ['installed with update', tool({ Installed: true, HasUpdate: true }), 'update'],
    ['not installed', tool(), 'get'],
  ])('first button: %s', (_name, t, expected) => {
    expect(drawerFirst(t)).toBe(expected);
  });
});

describe('the drawer\'s versions section', () => {
  it.each([
    ['an installed portable tool', tool({ Installed: true }), true],
    ['a tool not installed', tool(), false],
    ['an installed setup-type tool (never updated automatically, not rolled back)', installer({ Installed: true }), false],
  ])('is offered for %s', (_name, t, shown) => {
    expect(hasUpdateControls(t)).toBe(shown);
  });

  it.each([
    ['1.0', '2.0', true],
    ['2.0', '1.0', false],
    ['1.9', '1.10', true],
    ['v1.2', '1.2.0', false],
    ['1.2', '1.2.1', true],
    ['1.2.0-beta', '1.2.0', true],
    ['1.2.0', '1.2.0-beta', false],
    ['1.2.0-alpha', '1.2.0-beta', true],
    ['1.2.0+b2', '1.2.0+b1', false],
    ['2024a', '2024b', true], // not numbers and dots: compared as text
    ['', '1.0', true],
  ])('%s comes before %s: %s', (a, b, before) => {
    expect(versionBefore(a, b)).toBe(before);
  });

  it('names the kept version with its size, and nothing without one', () => {
    expect(previousLine(tool({ Installed: true, PreviousVersion: '1.0', PreviousSize: 2 * 1024 * 1024 }))).toBe('v1.0 · 2.0 MB');
    expect(previousLine(tool({ Installed: true, PreviousVersion: '', PreviousSize: 0 }))).toBe('');
  });

  it.each([
    ['an older kept version is a roll-back', { InstalledVersion: '2.0', PreviousVersion: '1.0' }, '回退到 v1.0'],
    ['after a roll-back the newer one is a way back', { InstalledVersion: '1.0', PreviousVersion: '2.0' }, '换回 v2.0'],
  ])('%s', (_name, over, label) => {
    expect(rollbackLabel(tool({ Installed: true, ...over }))).toBe(label);
  });

  it.each([
    ['not held', tool({ Installed: true }), ''],
    ['held with an update waiting', tool({ Installed: true, Held: true, HasUpdate: true, Version: '2.0' }), 'v2.0 不会自动安装，可点「更新」手动安装'],
    ['held without one', tool({ Installed: true, Held: true }), '新版本不会自动安装，可随时手动更新'],
  ])('hold note: %s', (_name, t, note) => {
    expect(holdNote(t)).toBe(note);
  });

  it.each([
    ['free', tool({ Installed: true }), undefined, ''],
    ['running', tool({ Installed: true, Running: true }), undefined, '工具正在运行，请先结束进程'],
    ['installing', tool({ Installed: true }), rec({ phase: 'extracting' }), '工具正在安装，请等待安装结束'],
    ['after a finished install', tool({ Installed: true }), rec({ phase: 'installed' }), ''],
  ])('roll-back while %s', (_name, t, prog, reason) => {
    expect(rollbackBlock(t, prog)).toBe(reason);
  });
});
