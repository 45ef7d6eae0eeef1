// The tools view in the real window: browsing, searching, and a tool's whole life from the card
// (install with its progress ring, start, stop) to its removal from the drawer.
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor, windowTitle } from './lib/client.js';
import { catalogTool, makePackage, seedCatalog, startPackageServer } from './lib/fixtures.js';

const card = (id) => `.card[data-tool="${id}"]`;
const textOf = (page, selector) => page.$eval(selector, (el) => el.textContent.replace(/\s+/g, ' ').trim());
const listedIds = (page) =>
  page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.tool));
// The environment a process was started with, for the processes started with this session's data
// folder whose command line is `argv`.
const environments = (argv, dataDir) =>
  readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map((d) => {
      try {
        if (readFileSync(`/proc/${d}/cmdline`, 'utf8') !== `${argv.join('\0')}\0`) return null;
        const env = readFileSync(`/proc/${d}/environ`, 'utf8').split('\0');
        return env.includes(`VEXLO_DATA_DIR=${dataDir}`) ? env : null;
      } catch {
        return null;
      }
    })
    .filter(Boolean);
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent.trim() ?? '');
// The drawer's uninstall button ("卸载", or "清理" for installer tools).
const uninstallButton = (page) =>
  page.$$eval('.drawer-foot .btn', (els) => {
    const b = els.find((e) => ['卸载', '清理'].includes(e.textContent.trim()));
    return b ? { text: b.textContent.trim(), disabled: b.disabled, title: b.title } : null;
  });
const navCounts = (page) =>
  page.$$eval('.nav-item', (els) =>
    els.map((e) => [e.querySelector('.nav-name').textContent.trim(), e.querySelector('.count')?.textContent.trim() ?? '']),
  );

test('browse by category, search with the keyboard, open and close the drawer', async (t) => {
  // A 1×1 PNG: an image the page may show. A remote address is refused by the page's policy.
  const pixel =
    'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  const pkg = { URL: 'http://127.0.0.1:9/none.zip', Size: 1536, SHA256: 'ab'.repeat(32), Archive: 'zip', StripRoot: false };
  await withSession(t, async (s) => {
    seedCatalog(s, [
      catalogTool({ Pkg: pkg, ID: 'shot', Name: '截图助手', Category: 'image', Desc: '区域截图', Tags: ['截图', '图片', '屏幕', '剪贴板'] }),
      catalogTool({ Pkg: pkg, ID: 'hash', Name: 'Hasher', Category: 'file', Desc: '计算文件哈希', Icon: pixel }),
      catalogTool({ Pkg: pkg, ID: 'ping', Name: 'Pinger', Category: 'net', Desc: 'ICMP echo', IconColor: 'none', IconKind: 'wifi' }),
      catalogTool({ Pkg: pkg, ID: 'lan', Name: 'LAN scan', Category: 'dev', Desc: '扫描网络工具的端口', Icon: 'http://127.0.0.1:9/lan.png', IconKind: 'net' }),
      // A category the catalog does not list, and a colour name every object has.
      catalogTool({ Pkg: pkg, ID: 'odd', Name: 'Odd', Category: 'misc', IconColor: 'constructor' }),
    ]);
    const { page } = await s.launch();
    await waitFor('the cards', async () => (await listedIds(page)).length === 5);
    assert.equal(await page.title(), windowTitle);

    // Sidebar: all tools, one entry per category with the tools that belong to it, downloads, settings.
    assert.deepEqual(await navCounts(page), [
      ['全部工具', '5'],
      ['图片处理', '1'],
      ['文件工具', '1'],
      ['开发工具', '1'],
      ['文本处理', '0'],
      ['网络工具', '1'],
      ['下载管理', '0'],
      ['设置', ''],
    ]);
    assert.equal(await textOf(page, '.side-foot'), '已安装 0 个');
    assert.match(await textOf(page, '.page-head'), /^全部工具 共 5 个 · 已安装 0 个 · 点击「获取」自动下载解压$/);
    // Cards name the category, not the id the catalog stores; an unknown one shows as stored.
    assert.deepEqual(
      await page.$$eval('.grid .card .meta b', (els) => els.map((e) => e.textContent.trim())),
      ['图片处理', '文件工具', '网络工具', '开发工具', 'misc'],
    );
    // An unknown colour name is blue, whatever it is called.
    assert.equal(await page.$eval(`${card('odd')} .tile`, (e) => getComputedStyle(e).backgroundColor), 'rgb(59, 116, 214)');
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
    await waitFor('all tools', async () => (await listedIds(page)).length === 5);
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
    assert.equal(await textOf(page, '.drawer .category'), '图片处理');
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
    // An image icon is shown with the tool's name as its text; one that cannot load gives way to the drawn icon.
    assert.equal(await page.$eval(`${card('hash')} .tile img`, (e) => e.alt), 'Hasher');
    await waitFor('the fallback icon', async () => (await page.$(`${card('lan')} .tile svg`)) !== null);
    assert.equal(await page.$(`${card('lan')} .tile img`), null);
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
    // The window draws without GL, and that choice stays in the client: the tool gets the
    // environment the client was started with.
    assert.doesNotMatch(readFileSync(`/proc/${s.clients[0].child.pid}/maps`, 'utf8'), /glx-integration|swrast_dri/);
    const toolEnv = await waitFor('the tool process', () => environments(['sleep', '600'], s.dataDir)[0]);
    assert.equal(toolEnv.find((v) => v.startsWith('QT_XCB_GL_INTEGRATION=')), undefined);
    assert.ok(toolEnv.includes('QT_QPA_PLATFORM=xcb'), 'the rest of the environment is passed on');
    // While it runs the drawer does not offer to remove it, and says why.
    await page.click(`${card('runner')} .card-upper`);
    await waitFor('the drawer', async () => (await page.$('.drawer')) !== null);
    assert.deepEqual(await uninstallButton(page), { text: '卸载', disabled: true, title: '工具正在运行，请先结束进程' });
    assert.equal(await textOf(page, '.drawer-foot .foot-note'), '工具正在运行，请先结束进程');
    await page.click(`${card('runner')} [aria-label="结束进程"]`);
    await waitFor('the stopped card', async () => (await textOf(page, `${card('runner')} .actions`)) === '打开');

    // Uninstall from the drawer: declining keeps the tool, confirming removes it and closes the drawer.
    assert.equal(await textOf(page, '.drawer .status'), '已安装');
    assert.deepEqual(await page.$$eval('.drawer-foot .btn', (els) => els.map((e) => e.textContent.trim())), ['打开', '目录', '卸载']);
    assert.equal((await uninstallButton(page)).disabled, false);
    assert.equal(await page.$('.drawer-foot .foot-note'), null);
    await page.click('.drawer-foot .btn.danger');
    await waitFor('the question', async () => (await page.$('.dialog')) !== null);
    assert.equal(await textOf(page, '.dialog-text'), '确定卸载「Runner」？工具文件将被删除。');
    // A modal box: the harmless choice has the focus, Tab stays on its two buttons, and the page
    // behind takes no click.
    assert.ok(await page.$eval('.dialog', (d) => d instanceof HTMLDialogElement && d.open));
    assert.equal(await focusedText(page), '取消');
    for (const expected of ['确定', '取消', '确定']) {
      await page.keyboard.press('Tab');
      assert.equal(await focusedText(page), expected);
    }
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await focusedText(page), '取消');
    const settingsEntry = await page.$eval('.nav-item:nth-of-type(8)', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.click(settingsEntry.x, settingsEntry.y);
    assert.ok(await page.$('.dialog'), 'the box stays');
    assert.equal(await focusedText(page), '取消', 'a click outside leaves the focus where it was');
    assert.ok(await page.$('.tools-view, .grid'), 'the view did not change');
    // Enter on "取消" declines; so does Esc.
    await page.keyboard.press('Enter');
    await waitFor('the question to go', async () => (await page.$('.dialog')) === null);
    assert.ok(await page.$('.drawer'), 'declining keeps the drawer');
    assert.equal(await textOf(page, '.drawer .status'), '已安装');
    await page.click('.drawer-foot .btn.danger');
    await waitFor('the question', async () => (await page.$('.dialog')) !== null);
    await page.keyboard.press('Escape');
    await waitFor('the question to go', async () => (await page.$('.dialog')) === null);
    assert.ok(await page.$('.drawer'), 'declining keeps the drawer');
    assert.equal(await focusedText(page), '卸载', 'the focus is back on the button that asked');
    await page.click('.drawer-foot .btn.danger');
    await waitFor('the question', async () => (await page.$('.dialog')) !== null);
    await page.click('.dialog .btn.primary');
    await waitFor('the uninstalled card', async () => (await textOf(page, `${card('runner')} .actions`)) === '获取');
    assert.equal(await page.$('.drawer'), null);
    assert.equal(await textOf(page, '.side-foot'), '已安装 0 个');
  });
});

test('an uninstall the client refuses shows its reason and keeps the drawer', async (t) => {
  const keeperPkg = makePackage();
  const hogPkg = makePackage({ filler: 8 << 20 });
  const fast = await startPackageServer({ '/keeper.zip': keeperPkg.bytes });
  const paced = await startPackageServer({ '/hog.zip': hogPkg.bytes }, { rate: 64 << 10 });
  t.after(() => Promise.all([fast.close(), paced.close()]));
  await withSession(t, async (s) => {
    // One download at a time: while the hog downloads, another install waits for the slot without a
    // report, as an automatic update does that the page has not heard of yet.
    seedCatalog(
      s,
      [
        catalogTool({ ID: 'keeper', Name: 'Keeper', Pkg: { URL: fast.url('/keeper.zip'), Size: keeperPkg.size, SHA256: keeperPkg.sha256, Archive: 'zip', StripRoot: false } }),
        catalogTool({ ID: 'hog', Name: 'Hog', Pkg: { URL: paced.url('/hog.zip'), Size: hogPkg.size, SHA256: hogPkg.sha256, Archive: 'zip', StripRoot: false } }),
      ],
      { config: { concurrency: 1, disableAutoUpdate: true } },
    );
    const { page } = await s.launch();
    await waitFor('the cards', async () => (await listedIds(page)).length === 2);
    await page.click(`${card('keeper')} .btn.get`);
    await waitFor('the installed card', async () => (await textOf(page, `${card('keeper')} .actions`)) === '打开', { timeout: 60000 });
    await page.click(`${card('hog')} .btn.get`);
    await waitFor('the hog downloading', async () => (await page.$(`${card('hog')} .ring-bar`)) !== null);
    await page.evaluate(() => window.tamsel.call('InstallTool', 'keeper'));

    await page.click(`${card('keeper')} .card-upper`);
    await waitFor('the drawer', async () => (await page.$('.drawer[data-tool="keeper"]')) !== null);
    assert.deepEqual(await uninstallButton(page), { text: '卸载', disabled: false, title: '' });
    await page.click('.drawer-foot .btn.danger');
    await waitFor('the question', async () => (await page.$('.dialog')) !== null);
    await page.click('.dialog .btn.primary');
    // (The install's own toast may still show: wait for an error.)
    const toast = await waitFor('the refusal', () =>
      page.$eval('.toast.err', (e) => ({ text: e.textContent.trim(), kind: e.className })).catch(() => null),
    );
    assert.deepEqual(toast.text, '卸载失败：工具正在安装，请等待安装结束');
    assert.match(toast.kind, /\berr\b/);
    assert.ok(await page.$('.drawer[data-tool="keeper"]'), 'the drawer stays');
    assert.equal(await textOf(page, '.drawer .status'), '已安装');
  });
});

test('an install the client refuses at once says why and leaves the tool queued', async (t) => {
  await withSession(t, async (s) => {
    seedCatalog(s, [
      catalogTool({
        ID: 'nosum',
        Name: 'No checksum',
        Pkg: { URL: 'http://127.0.0.1:9/nosum.zip', Size: 2048, SHA256: '', Archive: 'zip', StripRoot: false },
      }),
    ]);
    const { page } = await s.launch();
    await waitFor('the card', async () => (await page.$(card('nosum'))) !== null);
    await page.click(`${card('nosum')} .btn.get`);
    const toast = await waitFor('the toast', () => page.$eval('.toast', (e) => ({ text: e.textContent, kind: e.className })).catch(() => null));
    assert.match(toast.text, /^下载失败：.+/);
    assert.match(toast.kind, /\berr\b/);
    // The record stays queued: counted as a download, while the card still offers "获取".
    assert.equal(await textOf(page, '.nav-item:nth-of-type(7) .count'), '1');
    assert.equal(await textOf(page, `${card('nosum')} .actions`), '获取');
    // The toast goes after 2.6 s.
    await waitFor('the toast to go', async () => (await page.$('.toast')) === null, { timeout: 6000 });
  });
});

// The cards in the document, in order, once the page has settled (the grid applies what its
// observers report in the next frame), and whether they cover the visible part of the grid.
const gridWindow = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(r));
    const box = document.querySelector('.view-scroll').getBoundingClientRect();
    const inFlow = [...document.querySelectorAll('.grid .card')].filter((c) => c.style.position !== 'absolute');
    const rects = inFlow.map((c) => c.getBoundingClientRect());
    return {
      ids: inFlow.map((c) => c.dataset.tool),
      all: document.querySelectorAll('.grid .card').length,
      coversTop: rects.length > 0 && rects[0].top <= box.top + 1,
      coversBottom: rects.length > 0 && Math.max(...rects.map((r) => r.bottom)) >= box.bottom - 1,
      cols: new Set(rects.map((r) => Math.round(r.left))).size,
    };
  });

// Scrolls from the top to the end half a view at a time; every step must show a run of cards in
// list order with no gap in view. Returns the tools seen.
async function scrollThrough(page, n) {
  await page.$eval('.view-scroll', (b) => (b.scrollTop = 0));
  const seen = new Set();
  for (let step = 0; step < 400; step++) {
    const w = await gridWindow(page);
    const first = Number(w.ids[0].slice(1));
    const last = first + w.ids.length - 1;
    assert.deepEqual(w.ids, Array.from({ length: w.ids.length }, (_, i) => `t${first + i}`));
    assert.ok(first === 0 || w.coversTop, `rows missing above the view at step ${step}`);
    assert.ok(last === n - 1 || w.coversBottom, `rows missing below the view at step ${step}`);
    assert.ok(w.all < n / 3, `${w.all} cards in the document`);
    w.ids.forEach((id) => seen.add(id));
    const atEnd = await page.$eval('.view-scroll', (b) => {
      if (b.scrollTop + b.clientHeight >= b.scrollHeight - 1) return true;
      b.scrollTop += b.clientHeight / 2;
      return false;
    });
    if (atEnd) break;
  }
  return seen;
}

test('a long list keeps only the cards near the view, reaches every tool and keeps a focused card', async (t) => {
  const n = 300;
  const pkg = { URL: 'http://127.0.0.1:9/none.zip', Size: 1536, SHA256: 'ab'.repeat(32), Archive: 'zip', StripRoot: false };
  await withSession(t, async (s) => {
    // Rows of different heights: long descriptions wrap, some cards have no tags.
    seedCatalog(
      s,
      Array.from({ length: n }, (_, i) =>
        catalogTool({
          Pkg: pkg,
          ID: `t${i}`,
          Name: `Tool ${i}`,
          Category: 'dev',
          Desc: i % 3 ? 'short' : '一段较长的描述文字，'.repeat(8),
          Tags: i % 4 ? ['a', 'b'] : [],
        }),
      ),
    );
    const { page } = await s.launch();
    await waitFor('the cards', async () => (await listedIds(page)).length > 0);
    assert.match(await textOf(page, '.page-head'), /共 300 个/);

    const top = await gridWindow(page);
    assert.equal(top.ids[0], 't0');
    assert.ok(top.coversBottom && top.ids.length < n / 3, JSON.stringify(top));
    assert.equal((await scrollThrough(page, n)).size, n);

    // A focused card scrolled far away stays, still focused, and comes back as the same element.
    await page.$eval('.view-scroll', (b) => (b.scrollTop = 0));
    await gridWindow(page);
    await page.focus(`${card('t1')} .card-upper`);
    await page.$eval(`${card('t1')} .card-upper`, (e) => (e.dataset.mark = 'focused'));
    await page.$eval('.view-scroll', (b) => (b.scrollTop = b.scrollHeight));
    const away = await gridWindow(page);
    assert.ok(!away.ids.includes('t1') && away.all === away.ids.length + 1, JSON.stringify(away));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.mark), 'focused');
    await page.$eval('.view-scroll', (b) => (b.scrollTop = 0));
    const back = await gridWindow(page);
    assert.ok(back.ids.includes('t1') && back.all === back.ids.length, JSON.stringify(back));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.mark), 'focused');

    // Tab walks on past the cards first made (each card: its upper part, then its button), and
    // the focused card is scrolled into view.
    for (let i = 0; i < 60; i++) await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      const r = el.getBoundingClientRect();
      const box = document.querySelector('.view-scroll').getBoundingClientRect();
      return { id: el.closest('.card')?.dataset.tool, upper: el.classList.contains('card-upper'), inView: r.top >= box.top && r.bottom <= box.bottom };
    });
    assert.deepEqual(focused, { id: 't31', upper: true, inView: true });

    // Searching from far down the list shows the matches.
    await page.keyboard.press('/');
    await page.keyboard.type('Tool 29');
    await waitFor('the search result', async () => (await listedIds(page)).length === 11);
    assert.deepEqual(await listedIds(page), ['t29', ...Array.from({ length: 10 }, (_, i) => `t${290 + i}`)]);
    await page.click('.nav-item:nth-of-type(1)');
    await waitFor('all tools', async () => (await textOf(page, '.page-head')).includes('共 300 个'));

    // The compact window: one column, and still every tool is reached.
    await page.evaluate(() => window.tamsel.call('SaveConfig', { compactUi: true }));
    await waitFor('the compact layout', () => page.$eval('.app', (e) => e.classList.contains('compact-ui')));
    await waitFor('one column', async () => (await gridWindow(page)).cols === 1);
    assert.equal((await scrollThrough(page, n)).size, n);
  });
});
