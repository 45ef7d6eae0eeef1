import { describe, expect, it } from 'vitest';
import {
  acceptsReport,
  activeCount,
  afterCancel,
  clearFinished,
  mergeProgress,
  pruneProgress,
  queuedRecord,
} from '../src/logic/progress';
import type { ProgressRecord } from '../src/types';
import { tool } from './fixtures';

describe('which reports reach the map', () => {
  const cases: [string, unknown, boolean][] = [
    ['no payload', null, false],
    ['no tool id', { phase: 'downloading' }, false],
    ['empty tool id', { toolId: '', phase: 'downloading' }, false],
    ['unknown phase', { toolId: 'a', phase: 'paused' }, false],
    ['phase in another case', { toolId: 'a', phase: 'Downloading' }, false],
    ['no phase', { toolId: 'a', percent: 3 }, true],
    ['empty phase', { toolId: 'a', phase: '' }, true],
    ...['queue', 'downloading', 'retrying', 'verifying', 'extracting', 'installing', 'installed', 'done', 'error', 'canceled'].map(
      (p): [string, unknown, boolean] => [`phase ${p}`, { toolId: 'a', phase: p }, true],
    ),
  ];
  it.each(cases)('%s', (_name, report, accepted) => {
    expect(acceptsReport(report as Partial<ProgressRecord> | null)).toBe(accepted);
  });
});

describe('merging a report into the held record', () => {
  const held: ProgressRecord = {
    toolId: 'a',
    phase: 'downloading',
    percent: 40,
    done: 400,
    total: 1000,
    speed: 50,
    eta: 12,
    message: '',
    auto: true,
  };
  it.each([
    ['keys the report lacks keep their values', { toolId: 'a', percent: 55 }, { ...held, percent: 55 }],
    ['a report without a phase keeps the phase', { toolId: 'a', done: 500 }, { ...held, done: 500 }],
    ['an empty phase keeps the phase', { toolId: 'a', phase: '' }, held],
    [
      'present keys overwrite, zero and false included',
      { toolId: 'a', phase: 'verifying', percent: 100, speed: 0, eta: 0, auto: false },
      { ...held, phase: 'verifying', percent: 100, speed: 0, eta: 0, auto: false },
    ],
  ])('%s', (_name, report, expected) => {
    expect(mergeProgress(held, report as ProgressRecord)).toEqual(expected);
  });

  it('creates the record from the first report', () => {
    expect(mergeProgress(undefined, { toolId: 'b', percent: 3 })).toEqual({ toolId: 'b', percent: 3 });
  });

  it('does not change the held record', () => {
    const copy = { ...held };
    mergeProgress(held, { toolId: 'a', percent: 99 });
    expect(held).toEqual(copy);
  });
});

describe('records kept across a reload of tools', () => {
  const map: Record<string, ProgressRecord> = {
    done: { toolId: 'done', phase: 'installed' },
    installedNoUpdate: { toolId: 'installedNoUpdate', phase: 'extracting' },
    installedWithUpdate: { toolId: 'installedWithUpdate', phase: 'downloading' },
    notInstalled: { toolId: 'notInstalled', phase: 'queue' },
    unlisted: { toolId: 'unlisted', phase: 'downloading' },
    errorInstalled: { toolId: 'errorInstalled', phase: 'error' },
  };
  const tools = [
    tool({ ID: 'done', Installed: true }),
    tool({ ID: 'installedNoUpdate', Installed: true }),
    tool({ ID: 'installedWithUpdate', Installed: true, HasUpdate: true }),
    tool({ ID: 'notInstalled' }),
    tool({ ID: 'errorInstalled', Installed: true }),
  ];
  it('drops only unfinished records of listed tools installed without update', () => {
    expect(Object.keys(pruneProgress(map, tools)).sort()).toEqual(
      ['done', 'errorInstalled', 'installedWithUpdate', 'notInstalled', 'unlisted'].sort(),
    );
  });
});

describe('clearing finished records and counting active ones', () => {
  const phases = ['queue', 'downloading', 'retrying', 'verifying', 'extracting', 'installing', 'installed', 'done', 'error', 'canceled', undefined];
  const map = Object.fromEntries(phases.map((p, i) => [`t${i}`, { toolId: `t${i}`, phase: p }]));
  it('clear finished keeps every unfinished phase', () => {
    expect(Object.values(clearFinished(map)).map((r) => r.phase)).toEqual([
      'queue',
      'downloading',
      'retrying',
      'verifying',
      'extracting',
      'installing',
      undefined,
    ]);
  });
  it('with the tool list, records of tools it no longer has go too, whatever their phase', () => {
    const listed = [tool({ ID: 't0' }), tool({ ID: 't1' }), tool({ ID: 't6' })];
    expect(Object.keys(clearFinished(map, listed))).toEqual(['t0', 't1']);
  });
  it('the sidebar counts queue, downloading, verifying, extracting and installing', () => {
    expect(activeCount(map)).toBe(5);
  });
});

describe('the record an install starts from', () => {
  it('is queued with the package size and drops the old auto flag', () => {
    expect(queuedRecord(tool({ ID: 'x', Pkg: { Size: 2048 } }))).toEqual({
      toolId: 'x',
      phase: 'queue',
      percent: 0,
      done: 0,
      total: 2048,
      speed: 0,
      eta: 0,
      message: '',
    });
    expect(queuedRecord(tool({ Pkg: null })).total).toBe(0);
  });
});

describe('reports after the user cancelled', () => {
  it.each([
    ['downloading', 'hold'],
    ['verifying', 'hold'],
    ['retrying', 'hold'],
    ['extracting', 'hold'],
    ['canceled', 'hold'],
    [undefined, 'hold'],
    ['error', 'close'],
    ['done', 'take'],
    ['installed', 'take'],
  ])('%s → %s', (phase, outcome) => {
    expect(afterCancel(phase)).toBe(outcome);
  });
});
