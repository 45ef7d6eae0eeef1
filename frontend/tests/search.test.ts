import { describe, expect, it } from 'vitest';
import { buildSearchIndex, rankTools } from '../src/logic/search';
import { tool } from './fixtures';

// Catalog order matters: tools of one rank keep it.
const tools = [
  tool({ ID: 'shot', Name: '截图助手', Category: 'image', Desc: '区域截图，保存前可压缩', Tags: ['截图', '图片'] }),
  tool({ ID: 'zip', Name: '图片压缩', Category: 'image', Desc: '批量处理 PNG 与 JPG', Tags: ['图片'] }),
  tool({ ID: 'view', Name: '图片查看器', Category: 'image', Desc: '浏览本地图片', Tags: ['看图'] }),
  tool({ ID: 'pdf', Name: 'PDF转图片', Category: 'file', Desc: '把 PDF 的每一页导出', Tags: ['PDF'] }),
  tool({ ID: 'ren', Name: '重命名工具', Category: 'file', Desc: '批量改文件名', Tags: ['文件'] }),
  tool({ ID: 'green', Name: '绿色软件管家', Category: 'dev', Desc: '免安装软件', Tags: null }),
  tool({ ID: 'vsc', Name: 'Visual Studio Code', Category: 'dev', Desc: 'Code editor', Tags: ['编辑器'] }),
  tool({ ID: 'toys', Name: 'PowerToys', Category: 'dev', Desc: 'Windows 效率工具', Tags: [] }),
  tool({ ID: 'seven', Name: '7-Zip', Category: 'file', Desc: 'File archiver', Tags: ['压缩', '解压'] }),
  tool({ ID: 'pdf2', Name: 'Pdf', Category: 'file', Desc: '', Tags: null }),
];
const index = buildSearchIndex(tools);
const ids = (query: string) => rankTools(index, query).map((t) => t.ID);

describe('ranked search', () => {
  it.each([
    // Chinese names typed as written
    ['the exact name', '图片压缩', ['zip']],
    ['name prefix, then a later word, then a tag', '图片', ['zip', 'view', 'pdf', 'shot']],
    ['a later word, then tags, then the description', '压缩', ['zip', 'seven', 'shot']],
    ['the description alone', '浏览本地', ['view']],
    // pinyin initials and full pinyin
    ['initials from the start, then from a later word, then a tag', 'tp', ['zip', 'view', 'pdf', 'shot']],
    ['all the initials', 'tpys', ['zip']],
    ['initials of a later word, then letters inside a name, then a tag', 'ys', ['zip', 'toys', 'seven']],
    ['full pinyin from the start, then from a later word, then a tag', 'tupian', ['zip', 'view', 'pdf', 'shot']],
    ['full pinyin with blanks', ' tu pian ', ['zip', 'view', 'pdf', 'shot']],
    ['full and initials mixed', 'tupys', ['zip']],
    ['a character and initials mixed', '图pys', ['zip']],
    ['in capitals', 'TPYS', ['zip']],
    ['every reading of a character counts', 'cmm', ['ren']],
    ['the other reading too', 'zhongmingming', ['ren']],
    ['ü typed as v', 'lvse', ['green']],
    ['ü typed as u', 'luse', ['green']],
    // Latin names
    ['exact name before a prefix, whatever the order', 'pdf', ['pdf2', 'pdf']],
    ['initials of Latin words', 'vsc', ['vsc']],
    ['a later word', 'code', ['vsc']],
    ['words across a blank', 'studio c', ['vsc']],
    ['a capital starts a word', 'toys', ['toys']],
    ['letters inside a word', 'oys', ['toys']],
    ['a number and a word', '7z', ['seven']],
    // what the filter always matched
    ['the category', 'image', ['shot', 'zip', 'view']],
    ['nothing', 'qqq', []],
  ])('%s: %s', (_name, query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it('an empty or blank query lists every tool in order', () => {
    expect(ids('')).toEqual(tools.map((t) => t.ID));
    expect(ids('  ')).toEqual(tools.map((t) => t.ID));
  });
});

describe('the index of a changed list', () => {
  it('made from the index before, it ranks the new names and tags', () => {
    const renamed = tools.map((t) =>
      t.ID === 'zip' ? { ...t, Name: '文本比较' } : t.ID === 'shot' ? { ...t, Tags: ['剪贴板'] } : t,
    );
    const next = buildSearchIndex([...renamed, tool({ ID: 'new', Name: '图片压缩' })], index);
    // "zip" keeps its tag 图片; "shot" lost it.
    expect(rankTools(next, 'tp').map((t) => t.ID)).toEqual(['view', 'new', 'pdf', 'zip']);
    expect(rankTools(next, 'wbbj').map((t) => t.ID)).toEqual(['zip']);
    expect(rankTools(next, 'jtb').map((t) => t.ID)).toEqual(['shot']);
  });
});
