import { describe, expect, it } from 'vitest';
import { categoryCounts, listTools } from '../src/logic/listing';
import type { Category } from '../src/types';
import { tool } from './fixtures';

const tools = [
  tool({ ID: 'xa', Name: 'xa', Desc: 'b starts here', Category: 'Misc', Tags: null }),
  tool({ ID: 'netcat', Name: 'Cat', Desc: 'talks to the Net', Category: 'Misc', Tags: [] }),
  tool({ ID: 'ping', Name: 'Ping', Desc: 'echo', Category: 'Net', Tags: ['ICMP', 'lan'] }),
  tool({ ID: 'shot', Name: '截图', Desc: '屏幕', Category: 'image', Tags: ['图片'] }),
];
const categories: Category[] = [
  { ID: 'net', Name: 'Net', Icon: 'net' },
  { ID: 'image', Name: '图片处理', Icon: 'image' },
  { ID: 'misc', Name: 'Misc', Icon: '' },
];
const ids = (list: { ID: string }[]) => list.map((t) => t.ID);

describe('listing', () => {
  it.each([
    ['empty filter lists all in order', '', '', ['xa', 'netcat', 'ping', 'shot']],
    ['blank search lists all', '', '   ', ['xa', 'netcat', 'ping', 'shot']],
    ['fields are joined without a separator', '', 'ab', ['xa']],
    ['search ignores case and outer blanks', '', '  PING ', ['ping']],
    ['tags are searched, joined too', '', 'icmplan', ['ping']],
    ['category name matches text of other categories', 'Net', '', ['netcat', 'ping']],
    ['a category takes precedence over the search text', 'Net', 'xa', ['netcat', 'ping']],
    ['a category holding ids lists its tools', '图片处理', '', ['shot']],
    ['no match lists nothing', '', 'zzz', []],
  ])('%s', (_name, category, search, expected) => {
    expect(ids(listTools(tools, category, search, categories))).toEqual(expected);
  });
});

describe('sidebar numbers', () => {
  it('count only tools of the category, by name or by id', () => {
    expect(Object.fromEntries(categoryCounts(tools, categories))).toEqual({ Net: 1, 图片处理: 1, Misc: 2 });
  });
});
