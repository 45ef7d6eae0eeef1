// The page's renderer is given back while the window is out of sight: past the delay
// (TAMSEL_DISCARD_AFTER_MS here) the engine's renderer process ends, and showing the window loads the
// page again, working, with no white flash. A tool's work keeps the page until it ends; a
// notification's click that shows the window of a discarded page still opens the tool; a short hide
// and a minimise to the task bar keep the renderer. The engine never discards a page DevTools are
// attached to, so each test closes its connection before the hide (as a user's client runs) and
// connects again to see the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifactsDir, connectPage, engineType, processTree, withSession, waitFor, sleep, windowTitle } from './lib/client.js';
import { nav } from './lib/page.js';
import { catalogTool, makePackage, seedCatalog, startPackageServer } from './lib/fixtures.js';
import { busSkip, startNotificationService } from './lib/notify.js';

const here = dirname(fileURLToPath(import.meta.url));
const discardedLine = '页面：窗口已隐藏，释放页面进程';
const gone = (s) => s.logText().split(discardedLine).length - 1;

// The engine's renderer processes started by the client.
const renderers = (rootPid) => processTree(rootPid).filter((p) => engineType(p) === 'renderer').sort();

// Closes the DevTools connection: an inspected page is never discarded.
function detach(client) {
  client.browser.disconnect();
  client.browser = null;
  client.page = null;
}

// The page of the client's current document: a discarded page comes back as a new DevTools target.
async function currentPage(client) {
  await connectPage(client);
  return client.page;
}

// Never downloaded here: the address only has to be a valid one.
const listed = (id, name, category) =>
  catalogTool({
    ID: id,
    Name: name,
    Category: category,
    Pkg: { URL: `http://127.0.0.1:9/${id}.zip`, Size: 1024, SHA256: 'ab'.repeat(32), Archive: 'zip', StripRoot: false },
  });
const tools = [listed('alpha', '图片压缩', 'image'), listed('beta', '文本对比', 'text')];
const cardIds = (page) => page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.tool).sort());

// The client with a tray to hide into, discarding its page `delayMs` after the window leaves.
async function launchWithTray(s, catalog, { delayMs, config = { closeToTray: true }, env = {} }) {
  await s.startTrayHost();
  seedCatalog(s, catalog, { config });
  const client = await s.launch({ env: { ...env, TAMSEL_DISCARD_AFTER_MS: String(delayMs) } });
  await waitFor('the tray', () => s.logText().includes('托盘：已就绪'));
  return client;
}

test('hidden past the delay the renderer ends; a second start shows the window and the page works again', async (t) => {
  await withSession(t, async (s) => {
    const client = await launchWithTray(s, tools, { delayMs: 1500 });
    await waitFor('the cards', async () => (await cardIds(client.page)).length === 2);
    const pid = client.child.pid;
    assert.equal(renderers(pid).length, 1, 'one renderer while shown');
    assert.match(s.logText(), /页面：窗口隐藏 1500 毫秒后释放页面进程/);

    const { x, y } = JSON.parse(s.x11('position', windowTitle).out);
    detach(client);
    assert.equal(s.x11('close', windowTitle).code, 0);
    await waitFor('the window to hide', () => s.windowState() === 'unmapped');
    await waitFor('the renderer to end', () => renderers(pid).length === 0, { timeout: 20000 });
    assert.equal(gone(s), 1);

    // The window's middle, read continuously from before the window shows until the page is back.
    // While the page loads again the view shows the theme's background, as at start-up; a view that
    // lost it shows white until the page paints (checked: 100-300 ms of white). What is left is one
    // white frame as the window maps after a discard (2-8 ms here), hence a bound well above a frame
    // and well below the fault.
    const watcher = spawn('python3', [join(here, 'lib/x11.py'), 'watch-pixel', String(x + 680), String(y + 430), '5000'], {
      env: s.env(),
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let report = '';
    watcher.stdout.on('data', (d) => (report += d));
    const watched = new Promise((r) => watcher.on('exit', r));
    await sleep(300);
    // A second start asks the running client for its window (through the tray, which is ready).
    const second = await s.launch({ devtools: false });
    assert.equal(await Promise.race([second.exit, sleep(15000).then(() => 'still running')]), 0);
    await waitFor('the window', () => s.windowState() === 'viewable');
    assert.equal(await watched, 0);
    const changes = JSON.parse(report);
    const hidden = '0,0,0'; // the bare screen before the window maps
    assert.ok(changes.length > 1 && changes.at(-1)[0] !== hidden, `the page came back: ${report}`);
    // How long the middle was white, in all.
    const whiteMs = changes.reduce(
      (sum, [colour, at], i) => (colour === '255,255,255' ? sum + ((changes[i + 1]?.[1] ?? 5000) - at) : sum),
      0,
    );
    assert.ok(whiteMs < 50, `white for ${whiteMs} ms: ${report}`);

    const page = await currentPage(client);
    await waitFor('the cards again', async () => (await cardIds(page)).join() === 'alpha,beta');
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, 'discard-reloaded.png') });
    const categories = await page.evaluate(() => window.tamsel.call('GetCategories'));
    assert.ok(categories.some((c) => c.ID === 'image'));
    assert.equal(renderers(pid).length, 1, 'the renderer is back');
    assert.match(s.logText(), /页面：窗口已显示，重新载入页面/);

    // Hidden again, it goes again.
    detach(client);
    assert.equal(s.x11('close', windowTitle).code, 0);
    await waitFor('the renderer to end again', () => renderers(pid).length === 0, { timeout: 20000 });
    assert.equal(gone(s), 2);
  });
});

// Both keep the window on screen for Qt long enough past the delay: the renderer must be the same.
const keepCases = [
  {
    name: 'a hide shorter than the delay',
    config: { closeToTray: true },
    async away(s) {
      assert.equal(s.x11('close', windowTitle).code, 0);
      await waitFor('the window to hide', () => s.windowState() === 'unmapped');
      await sleep(1000);
      const second = await s.launch({ devtools: false });
      assert.equal(await Promise.race([second.exit, sleep(15000).then(() => 'still running')]), 0);
      await waitFor('the window', () => s.windowState() === 'viewable');
    },
  },
  {
    name: 'a minimise to the task bar',
    config: { minimizeTray: false },
    async away(s) {
      assert.equal(s.x11('iconify', windowTitle).code, 0);
      await waitFor('the watcher', () => s.logText().includes('托盘：缩到托盘开关为关，最小化按系统默认处理'), { timeout: 15000 });
    },
  },
];

for (const c of keepCases) {
  test(`${c.name} keeps the renderer`, async (t) => {
    await withSession(t, async (s) => {
      const client = await launchWithTray(s, tools, { delayMs: 2500, config: c.config });
      await waitFor('the cards', async () => (await cardIds(client.page)).length === 2);
      const before = renderers(client.child.pid);
      assert.equal(before.length, 1);
      detach(client);
      await c.away(s);
      await sleep(4000); // well past the delay
      assert.deepEqual(renderers(client.child.pid), before);
      assert.equal(gone(s), 0, s.logText());
      assert.doesNotMatch(s.logText(), /引擎未释放页面/);
      assert.deepEqual(await cardIds(await currentPage(client)), ['alpha', 'beta']);
    });
  });
}

// A package that takes about `seconds` to download from the loopback server: well past the delay.
async function slowTool(t, seconds) {
  const pkg = makePackage({ filler: seconds * 24 * 1024 });
  const server = await startPackageServer({ '/slow.zip': pkg.bytes }, { rate: 24 * 1024 });
  t.after(() => server.close());
  return catalogTool({
    ID: 'slow',
    Name: '慢速下载',
    Pkg: { URL: server.url('/slow.zip'), Size: pkg.size, SHA256: pkg.sha256, Archive: 'zip', StripRoot: false },
  });
}

test('an install keeps the hidden page until it ends; then the page goes', async (t) => {
  const slow = await slowTool(t, 4);
  await withSession(t, async (s) => {
    const client = await launchWithTray(s, [slow], { delayMs: 1000 });
    const pid = client.child.pid;

    await client.page.evaluate(() => window.tamsel.call('MinimizeToTray'));
    await waitFor('the window to hide', () => s.windowState() === 'unmapped');
    await client.page.evaluate(() => window.tamsel.call('InstallTool', 'slow'));
    detach(client);
    await sleep(2500);
    const done = ' 安装完成 slow v';
    assert.doesNotMatch(s.logText(), new RegExp(done), 'the download is still running');
    assert.equal(renderers(pid).length, 1, 'the page stays while the install runs');
    assert.equal(gone(s), 0);

    await waitFor('the install', () => s.logText().includes(done), { timeout: 30000 });
    await waitFor('the renderer to end after the install', () => renderers(pid).length === 0, { timeout: 20000 });
    const log = s.logText();
    assert.ok(log.indexOf(done) < log.indexOf(discardedLine), log);
    assert.equal(gone(s), 1);
  });
});

test('an install that starts on a discarded page brings it back while hidden; shown, it lists the download', async (t) => {
  const slow = await slowTool(t, 10);
  await withSession(t, async (s) => {
    const client = await launchWithTray(s, [slow], { delayMs: 1000 });
    const pid = client.child.pid;
    detach(client);
    assert.equal(s.x11('close', windowTitle).code, 0);
    await waitFor('the renderer to end', () => renderers(pid).length === 0, { timeout: 20000 });

    // The command line installs through the running client: the page must be there for its progress.
    const cli = spawn(client.child.spawnfile, ['install', 'slow'], { env: s.env(), stdio: 'ignore' });
    const cliEnd = new Promise((r) => cli.on('exit', r));
    t.after(() => cli.kill());
    // The renderer starts a few milliseconds before the client has logged why: wait for the line first.
    await waitFor('the page back', () => s.logText().includes('页面：有工具在安装或更新，重新载入已释放的页面'), { timeout: 20000 });
    await waitFor('its renderer', () => renderers(pid).length === 1, { timeout: 20000 });
    assert.equal(s.windowState(), 'unmapped', 'the window stays hidden');

    // The user opens the window while the download runs: the downloads view has it.
    const second = await s.launch({ devtools: false });
    assert.equal(await Promise.race([second.exit, sleep(15000).then(() => 'still running')]), 0);
    const page = await currentPage(client);
    await nav(page, '下载管理');
    await waitFor('the download listed', async () => (await page.$('.dl-row[data-tool="slow"]')) !== null, { timeout: 10000 });
    assert.doesNotMatch(s.logText(), / 安装完成 slow v/, 'listed while it was still running');
    assert.equal(await cliEnd, 0);
  });
});

test('a notification click that shows the window of a discarded page opens the tool', { skip: busSkip }, async (t) => {
  const server = await startPackageServer({});
  t.after(() => server.close());
  await withSession(t, async (s) => {
    const bus = await startNotificationService(s, t);
    const broken = catalogTool({
      ID: 'broken',
      Name: '坏掉的工具',
      Pkg: { URL: server.url('/missing/broken.zip'), Size: 1000, SHA256: 'a'.repeat(64), Archive: 'zip', StripRoot: false },
    });
    const client = await launchWithTray(s, [broken, ...tools], { delayMs: 1000, config: {}, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const pid = client.child.pid;

    await client.page.evaluate(() => window.tamsel.call('MinimizeToTray'));
    await waitFor('the window to hide', () => s.windowState() === 'unmapped');
    await client.page.evaluate(() => window.tamsel.call('InstallTool', 'broken'));
    detach(client);
    await waitFor('the failure notification', () => bus.notified().length === 1, { timeout: 20000 });
    await waitFor('the renderer to end', () => renderers(pid).length === 0, { timeout: 20000 });

    bus.click(bus.notified()[0].id);
    await waitFor('the window shown', () => s.windowState() === 'viewable');
    const page = await currentPage(client);
    await waitFor('the drawer of the tool', async () => (await page.$('.drawer[data-tool="broken"]')) !== null);
    assert.match(s.logText(), /页面尚未就绪，点击的目标等页面载入后再打开/);
    assert.equal(renderers(pid).length, 1);
  });
});
