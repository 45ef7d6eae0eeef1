import { describe, expect, it } from 'vitest';
import { fromToolTable, toToolTable, withDefaults, type ToolTable, type WireToolView } from '../src/types';

// Views as the client leaves them out: only ID and Installed always there.
const sent: WireToolView[] = [
  { ID: 'a', Name: '甲', Version: '1.0', Tags: ['图片'], Pkg: { Size: 10 }, Launch: { Kind: 'app', Entry: 'a.exe' }, Installed: false },
  { ID: 'b', Name: '乙', Installed: true, InstalledVersion: '0.9', HasUpdate: true, Held: true, PreviousVersion: '0.8', PreviousSize: 4096 },
  { ID: 'c', Installed: true, ProgramPath: '/opt/c', ProgramSource: '清单路径', UseCount: 3 },
];

describe('the list as a table', () => {
  it('reads back as the same views as the records, every left-out field at its default', () => {
    expect(fromToolTable(toToolTable(sent))).toEqual(sent.map(withDefaults));
  });

  it('reads the client\'s form: names once, 0 for a default, fields it does not know kept', () => {
    const table: ToolTable = {
      fields: ['ID', 'Name', 'Installed', 'UseCount', 'Held', 'Later'],
      rows: [
        ['x', '某工具', true, 5, 0, 'new'],
        ['y', 0, 0, 0, true, 0],
      ],
    };
    const [x, y] = fromToolTable(table);
    expect(x).toMatchObject({ ID: 'x', Name: '某工具', Installed: true, UseCount: 5, Later: 'new' });
    expect(x.Held).toBeUndefined();
    expect(y).toEqual({ ...withDefaults({ ID: 'y' }), Held: true });
  });

  it.each([
    ['no answer', null],
    ['no rows', { fields: ['ID'] }],
    ['rows that are not a list', { fields: ['ID'], rows: 'x' }],
  ])('%s: an empty list', (_name, table) => {
    expect(fromToolTable(table as ToolTable | null)).toEqual([]);
  });

  it('skips a row that is not a list or has no id, and keeps the others', () => {
    const table = { fields: ['ID', 'Name'], rows: [['a', '甲'], 'junk', [0, '无名'], [7, '数字'], ['b', 0]] } as unknown as ToolTable;
    expect(fromToolTable(table).map((v) => [v.ID, v.Name])).toEqual([
      ['a', '甲'],
      ['b', ''],
    ]);
  });
});
