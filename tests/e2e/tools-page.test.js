// The tools view in the real window: browsing, searching, and a tool's whole life from the card
// (install with its progress ring, start, stop) to its removal from the drawer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor, windowTitle } from './lib/client.js';
import { catalogTool, makePackage, seedCatalog, startPackageServer } from './lib/fixtures.js';

const card = (id) => `.card[data-tool="${id}"]`;
const textOf = (page, selector) => page.$eval(selector, (el) => el.textContent.replace(/\s+/g, ' ').trim());
const listedIds = (page) => page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.tool));
const navCounts = (page) =>
  page.$$eval('.nav-item', (els) =>
    els.map((e) => [e.querySelector('.nav-name').textContent.trim(), e.querySelector('.count')?.textContent.trim() ?? '']),
  );

test('browse by category, search with the keyboard, open and close the drawer', async (t) => {
  const pkg = { URL: 'http://127.0.0.1:9/none.zip', Size: 1536, SHA256: 'ab'.repeat(32), Archive: 'zip', StripRoot: false };
  await withSession(t, async (s) => {
    seedCatalog(s, [
      catalogTool({ Pkg: pkg, ID: 'shot', Name: '截图助手', Category: 'image', Desc: '区域截图', Tags: ['截图', '图片', '屏幕', '剪贴板'] }),
      catalogTool({ Pkg: pkg, ID: 'hash', Name: 'Hasher', Category: 'file', Desc: '计算文件哈希' }),
      catalogTool({ Pkg: pkg, ID: 'ping', Name: 'Pinger', Category: 'net', Desc: 'ICMP echo', IconColor: 'none', IconKind: 'wifi' }),
      catalogTool({ Pkg: pkg, ID: 'lan', Name: 'LAN scan', Category: 'dev', Desc: '扫描网络工具的端口' }),
    ]);
    const { page } = await s.launch();
    await waitFor('the cards', async () => (await listedIds(page)).length === 4);
    assert.equal(await page.title(), windowTitle);

    // Sidebar: all tools, one entry per category with the tools that belong to it, downloads, settings.
    assert.deepEqual(await navCounts(page), [
      ['全部工具', '4'],
      ['图片处理', '1'],
      ['文件工具', '1'],
      ['开发工具', '1'],
      ['文本处理', '0'],
      ['网络工具', '1'],
      ['下载管理', '0'],
      ['设置', ''],
    ]);
    assert.equal(await textOf(page, '.side-foot'), '已安装 0 个');
    assert.match(await textOf(page, '.page-head'), /^全部工具 共 4 个 · 已安装 0 个 · 点击「获取」自动下载解压$/);
    // Three of the four tags on the card, each with "#".
    assert.deepEqual(await page.$$eval(`${card('shot')} .tag`, (els) => els.map((e) => e.textContent)), ['#截图', '#图片', '#屏幕']);

    // A category lists its own tools and those whose text mentions its name.
    await page.click('.nav-item:nth-of-type(6)');
    await waitFor('the net category', async () => (await textOf(page, '.page-head h2')) === '网络工具');
    assert.deepEqual(await listedIds(page), ['ping', 'lan']);
    assert.match(await page.$eval('.nav-item.active', (e) => e.textContent), /网络工具/);

    // "/" focuses the search; typing clears the category and filters across joined fields.
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '搜索工具');
    await page.keyboard.type('hasher计算');
    await waitFor('the search result', async () => JSON.stringify(await listedIds(page)) === '["hash"]');
    assert.equal(await textOf(page, '.page-head h2'), '全部工具');
    await page.keyboard.type('zzz');
    await waitFor('the empty text', async () => (await page.$('.empty')) !== null);
    assert.equal(await textOf(page, '.empty'), '没有匹配的工具');

    // "全部工具" clears the search; Ctrl+F focuses the search again.
    await page.click('.nav-item:nth-of-type(1)');
    await waitFor('all tools', async () => (await listedIds(page)).length === 4);
    assert.equal(await page.$eval('.search input', (e) => e.value), '');
    await page.click('.hero-title');
    await page.keyboard.down('Control');
    await page.keyboard.press('f');
    await page.keyboard.up('Control');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '搜索工具');

    // The drawer: status, all four tags without "#", the foot; the hero hides while it is open.
    await page.click(`${card('shot')} .card-upper`);
    await waitFor('the drawer', async () => (await page.$('.drawer[data-tool="shot"]')) !== null);
    assert.equal(await page.$('.hero'), null);
    assert.ok(await page.$eval(card('shot'), (e) => e.classList.contains('open')));
    assert.deepEqual(await page.$$eval('.drawer .tag', (els) => els.map((e) => e.textContent)), ['截图', '图片', '屏幕', '剪贴板']);
    assert.equal(await textOf(page, '.drawer .status'), '未安装');
    assert.deepEqual(await page.$$eval('.drawer-foot .btn', (els) => els.map((e) => e.textContent.trim())), ['获取工具', '目录']);
    // Another card shows that tool instead; Esc closes the drawer.
    await page.click(`${card('hash')} .card-upper`);
    await waitFor('the other drawer', async () => (await page.$('.drawer[data-tool="hash"]')) !== null);
    await page.click('.hero-title, .page-head h2');
    await page.keyboard.press('Escape');
    await waitFor('the drawer to close', async () => (await page.$('.drawer')) === null);

    // Icon-only buttons carry names; a transparent tile has a border and no colour.
    const unnamed = await page.$$eval('button', (els) =>
      els.filter((b) => !b.textContent.trim() && !b.getAttribute('aria-label')).length,
    );
    assert.equal(unnamed, 0);
    assert.ok(await page.$eval(`${card('ping')} .tile`, (e) => e.classList.contains('plain')));
  });
});

test('install from the card with the ring, open, see it running, stop it, uninstall with confirmation', async (t) => {
  const pkg = makePackage({ filler: 1536 * 1024 });
  const server = await startPackageServer({ '/pkg.zip': pkg.bytes }, { rate: 512 * 1024 });
  t.after(() => server.close());
  await withSession(t, async (s) => {
    seedCatalog(s, [
      catalogTool({
        ID: 'runner',
        Name: 'Runner',
        Category: 'dev',
        Desc: 'stays up until stopped',
        Pkg: { URL: server.url('/pkg.zip'), Size: pkg.size, SHA256: pkg.sha256, Archive: 'zip', StripRoot: false },
      }),
    ]);
    const { page } = await s.launch();
    await waitFor('the card', async () => (await page.$(card('runner'))) !== null);
    assert.equal(await textOf(page, `${card('runner')} .actions`), '获取');

    await page.click(`${card('runner')} .btn.get`);
    // While the package arrives: the ring with its percent, the strip with sizes and speed.
    const ring = await waitFor('the progress ring', () =>
      page.evaluate((sel) => {
        const bar = document.querySelector(`${sel} .ring-bar`);
        const text = document.querySelector(`${sel} .ring-text`)?.textContent ?? '';
        const percent = parseInt(text, 10);
        if (!bar || !(percent > 0 && percent < 100)) return null;
        return {
          dash: bar.getAttribute('stroke-dasharray'),
          offset: bar.getAttribute('stroke-dashoffset'),
          percent,
          strip: document.querySelector(`${sel} .strip-line`)?.textContent ?? '',
        };
      }, card('runner')),
    );
    assert.equal(ring.dash, '94.2');
    assert.equal(ring.offset, (2 * Math.PI * 15 * (1 - ring.percent / 100)).toFixed(1));
    assert.match(ring.strip, /^\d+\.\d (KB|MB) \/ \d+\.\d MB\d+\.\d (KB|MB)\/s( · 剩余 \d+ 秒)?$/);
    assert.equal(await textOf(page, '.nav-item:nth-of-type(7) .count'), '1');

    await waitFor('the installed card', async () => (await textOf(page, `${card('runner')} .actions`)) === '打开', { timeout: 60000 });
    assert.equal(await textOf(page, '.side-foot'), '已安装 1 个');
    assert.equal(await textOf(page, '.nav-item:nth-of-type(7) .count'), '0');

    await page.click(`${card('runner')} .btn.open`);
    await waitFor('the running pill', async () => (await textOf(page, `${card('runner')} .actions`)) === '运行中');
    await page.click(`${card('runner')} [aria-label="结束进程"]`);
    await waitFor('the stopped card', async () => (await textOf(page, `${card('runner')} .actions`)) === '打开');

    // Uninstall from the drawer: declining keeps the tool, confirming removes it and closes the drawer.
    await page.click(`${card('runner')} .card-upper`);
    await waitFor('the drawer', async () => (await page.$('.drawer')) !== null);
    assert.equal(await textOf(page, '.drawer .status'), '已安装');
    assert.deepEqual(await page.$$eval('.drawer-foot .btn', (els) => els.map((e) => e.textContent.trim())), ['打开', '目录', '卸载']);
    await page.click('.drawer-foot .btn.danger');
    await waitFor('the question', async () => (await page.$('.dialog')) !== null);
    assert.equal(await textOf(page, '.dialog-text'), '确定卸载「Runner」？工具文件将被删除。');
    await page.keyboard.press('Escape');
    await waitFor('the question to go', async () => (await page.$('.dialog')) === null);
    assert.ok(await page.$('.drawer'), 'declining keeps the drawer');
    await page.click('.drawer-foot .btn.danger');
    await waitFor('the question', async () => (await page.$('.dialog')) !== null);
    await page.click('.dialog .btn.primary');
    await waitFor('the uninstalled card', async () => (await textOf(page, `${card('runner')} .actions`)) === '获取');
    assert.equal(await page.$('.drawer'), null);
    assert.equal(await textOf(page, '.side-foot'), '已安装 0 个');
  });
});
