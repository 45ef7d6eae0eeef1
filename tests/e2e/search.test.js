// The search box in the real window: typed text, pinyin initials and full pinyin list the best
// matches first, whatever the catalog's order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor } from './lib/client.js';
import { catalogTool, seedCatalog } from './lib/fixtures.js';

const listedIds = (page) => page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.tool));
const headText = (page) => page.$eval('.page-head', (el) => el.textContent.replace(/\s+/g, ' ').trim());

async function typeQuery(page, text) {
  await page.click('.search input', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text);
}

async function listedFor(page, text, expected) {
  await typeQuery(page, text);
  await waitFor(`the list for "${text}"`, async () => JSON.stringify(await listedIds(page)) === JSON.stringify(expected)).catch(
    async (e) => assert.fail(`${e.message}: ${JSON.stringify(await listedIds(page))}`),
  );
}

test('typing pinyin puts the 图片 tools first, then later words, then tags', async (t) => {
  const pkg = { URL: 'http://127.0.0.1:9/none.zip', Size: 1536, SHA256: 'ab'.repeat(32), Archive: 'zip', StripRoot: false };
  await withSession(t, async (s) => {
    // The catalog's order puts the weaker matches first.
    seedCatalog(s, [
      catalogTool({ Pkg: pkg, ID: 'lan', Name: 'LAN scan', Category: 'net', Desc: '扫描局域网' }),
      catalogTool({ Pkg: pkg, ID: 'shot', Name: '截图助手', Category: 'image', Desc: '区域截图', Tags: ['截图', '图片'] }),
      catalogTool({ Pkg: pkg, ID: 'pdf', Name: 'PDF转图片', Category: 'file', Desc: '每页导出' }),
      catalogTool({ Pkg: pkg, ID: 'hash', Name: 'Hasher', Category: 'file', Desc: '计算文件哈希' }),
      catalogTool({ Pkg: pkg, ID: 'zip', Name: '图片压缩', Category: 'image', Desc: '批量压缩' }),
      catalogTool({ Pkg: pkg, ID: 'view', Name: '图片查看器', Category: 'image', Desc: '浏览图片' }),
    ]);
    const { page } = await s.launch();
    await waitFor('the cards', async () => (await listedIds(page)).length === 6);

    await listedFor(page, 'tp', ['zip', 'view', 'pdf', 'shot']);
    assert.match(await headText(page), /^全部工具 共 4 个 · /);
    await listedFor(page, 'tpys', ['zip']);
    await listedFor(page, 'tupian', ['zip', 'view', 'pdf', 'shot']);
    await listedFor(page, '图片', ['zip', 'view', 'pdf', 'shot']);
    // Latin names and the joined text still match as they did.
    await listedFor(page, 'scan', ['lan']);
    await listedFor(page, 'hasher计算', ['hash']);
    await listedFor(page, 'zzz', []);
    assert.equal(await page.$eval('.empty', (e) => e.textContent.trim()), '没有匹配的工具');
  });
});
