// Desktop notifications in the real client on a private session bus, with a stand-in for the
// desktop's notification service (lib/notify-service.py) that records every Notify call and clicks
// like a user: automatic updates within seconds arrive as one notification, a failed install as
// another, a click on it shows the hidden window on the tool's drawer; a client update ready for a
// restart is told and its click opens the settings; nothing is shown while the window is in front, a
// visible window the user left (another program has the focus) counts as out of sight, and the
// setting turns them off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withSession, waitFor, sleep, windowTitle, clientBinary, repoRoot } from './lib/client.js';
import { catalogTool, defaultCategories, makePackage, seedCatalog, startCatalogServer, startPackageServer } from './lib/fixtures.js';
import { busSkip, startNotificationService, startSessionBus } from './lib/notify.js';

// How long a test waits to be sure nothing more is shown: the client gathers for 3 s.
const QUIET_MS = 4500;

const tool = (server, pkgs, id, name, version) => {
  const p = pkgs[`/${id}-${version}.zip`];
  return catalogTool({
    ID: id,
    Name: name,
    Version: version,
    Category: 'file',
    Desc: `${name} ${version}`,
    Pkg: p
      ? { URL: server.url(`/${id}-${version}.zip`), Size: p.size, SHA256: p.sha256, Archive: 'zip', StripRoot: false }
      : { URL: server.url(`/missing/${id}.zip`), Size: 1000, SHA256: 'a'.repeat(64), Archive: 'zip', StripRoot: false },
  });
};

const installedVersion = async (page, id) =>
  (await page.evaluate(() => window.tamsel.call('GetTools'))).find((v) => v.ID === id)?.InstalledVersion;

test('while hidden: automatic updates arrive as one notification, a failure as another, and its click opens the tool', { skip: busSkip }, async (t) => {
  const pkgs = {};
  for (const id of ['alpha', 'beta', 'gamma']) {
    for (const v of ['1.0', '2.0']) pkgs[`/${id}-${v}.zip`] = makePackage();
  }
  const server = await startPackageServer(Object.fromEntries(Object.entries(pkgs).map(([p, k]) => [p, k.bytes])));
  t.after(() => server.close());
  const names = { alpha: '图片压缩', beta: '文本对比', gamma: 'JSON 格式化', broken: '坏掉的工具' };
  const catalogAt = (v) => ({
    Categories: defaultCategories,
    Tools: [...['alpha', 'beta', 'gamma'].map((id) => tool(server, pkgs, id, names[id], v)), tool(server, pkgs, 'broken', names.broken, '1.0')],
  });
  const remote = await startCatalogServer(catalogAt('1.0'));
  t.after(() => remote.close());
  remote.open();

  await withSession(t, async (s) => {
    const bus = await startNotificationService(s, t);
    await s.startTrayHost();
    seedCatalog(s, catalogAt('1.0').Tools, { config: { catalogUrl: remote.url } });
    const { page } = await s.launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });

    // The user installs three tools (the page tells of those itself: no notification).
    for (const id of ['alpha', 'beta', 'gamma']) await page.evaluate((i) => window.tamsel.call('InstallTool', i), id);
    for (const id of ['alpha', 'beta', 'gamma']) {
      await waitFor(`${id} at 1.0`, async () => (await installedVersion(page, id)) === '1.0', { timeout: 60000 });
    }

    // Out of sight: hidden to the tray.
    await page.evaluate(() => window.tamsel.call('MinimizeToTray'));
    await waitFor('the window hidden', () => s.windowState() === 'unmapped');
    assert.deepEqual(bus.notified(), [], 'nothing so far');

    // The maker publishes 2.0 of all three; the check's automatic update installs them one by one.
    remote.setDocument(catalogAt('2.0'));
    await waitFor('a catalog check that takes 2.0', async () => {
      const asked = remote.requests.length;
      await page.evaluate(() => window.tamsel.call('CheckCatalogUpdate')).catch(() => {});
      return remote.requests.length > asked;
    });
    for (const id of ['alpha', 'beta', 'gamma']) {
      await waitFor(`${id} at 2.0`, async () => (await installedVersion(page, id)) === '2.0', { timeout: 60000 });
    }
    await waitFor('the notification', () => bus.notified().length >= 1, { timeout: 15000 });
    await sleep(QUIET_MS);
    const [merged, ...more] = bus.notified();
    assert.deepEqual(more, [], 'one notification for the three updates');
    assert.equal(merged.title, '3 个工具已自动更新');
    assert.equal(merged.body, '已更新：图片压缩、文本对比、JSON 格式化');
    assert.equal(merged.app, 'Tamsel工具箱');
    assert.deepEqual(merged.actions, ['default', '打开']);
    assert.equal(merged.hints['desktop-entry'], 'tamsel');
    assert.match(s.logText(), /通知：3 个工具已自动更新（3 件）/);

    // A failed install, on its own a few seconds later.
    await page.evaluate(() => window.tamsel.call('InstallTool', 'broken'));
    await waitFor('the failure notification', () => bus.notified().length === 2, { timeout: 20000 });
    const failure = bus.notified()[1];
    assert.equal(failure.title, '「坏掉的工具」安装失败');
    assert.match(failure.body, /404/);
    assert.equal(s.windowState(), 'unmapped', 'a notification does not show the window by itself');

    // The user clicks it: the window comes back with the tool's drawer open.
    bus.click(failure.id);
    await waitFor('the window shown', () => s.windowState() === 'viewable');
    await waitFor('the drawer of the tool', async () => (await page.$('.drawer[data-tool="broken"]')) !== null);
    assert.match(s.logText(), /通知：已点击，打开主界面（broken）/);
  });
});

test('in front nothing is shown, a window left for another program counts as out of sight, and the setting turns them off', { skip: busSkip }, async (t) => {
  const server = await startPackageServer({});
  t.after(() => server.close());
  await withSession(t, async (s) => {
    const bus = await startNotificationService(s, t);
    await s.startTrayHost();
    seedCatalog(s, [tool(server, {}, 'broken', '坏掉的工具', '1.0')]);
    const { page } = await s.launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const failures = () => s.logText().split('下载失败 broken').length - 1;
    const failOnce = async () => {
      const before = failures();
      await page.evaluate(() => window.tamsel.call('InstallTool', 'broken'));
      await waitFor('the install to fail', () => failures() > before, { timeout: 20000 });
    };

    // In front: shown, and the active window.
    await page.evaluate(() => window.tamsel.call('ShowMainWindow'));
    assert.equal(s.x11('focus', windowTitle).code, 0);
    await waitFor('the window to have the focus', () => page.evaluate(() => document.hasFocus()));
    await failOnce();
    await sleep(QUIET_MS);
    assert.deepEqual(bus.notified(), [], 'nothing while the window is in front');

    // Still on screen, but the user went to another program.
    assert.equal(s.x11('unfocus').code, 0);
    await waitFor('the window to lose the focus', async () => !(await page.evaluate(() => document.hasFocus())));
    await failOnce();
    await waitFor('the notification', () => bus.notified().length === 1, { timeout: 15000 });
    assert.equal(bus.notified()[0].title, '「坏掉的工具」安装失败');

    // The settings view's switch turns them off; hidden to the tray, nothing is shown.
    await page.evaluate(() => window.tamsel.call('GetConfig')).then((c) => assert.equal(c.notifications, true, 'on by default'));
    await openSettings(page);
    await page.click('.settings-view [role="switch"][aria-label="桌面通知"]');
    await waitFor('the setting saved', async () => (await page.evaluate(() => window.tamsel.call('GetConfig'))).notifications === false);
    await page.evaluate(() => window.tamsel.call('MinimizeToTray'));
    await waitFor('the window hidden', () => s.windowState() === 'unmapped');
    await failOnce();
    await sleep(QUIET_MS);
    assert.equal(bus.notified().length, 1, 'nothing with the setting off');
  });
});

test('while hidden: a client update ready for a restart is told, and its click opens the settings', { skip: busSkip }, async (t) => {
  const remote = await startCatalogServer(null);
  t.after(() => remote.close());
  await withSession(t, async (s) => {
    // The client as installed, and the same build carrying a higher version as the release.
    const binDir = join(s.root, 'bin');
    mkdirSync(binDir);
    const exe = join(binDir, 'tamsel');
    copyFileSync(clientBinary(), exe);
    chmodSync(exe, 0o755);
    const pkg = join(s.root, 'tamsel-1.1.4');
    execFileSync(catalogToolBinary(), ['set-version', exe, '1.1.4', '-o', pkg]);
    const bytes = readFileSync(pkg);
    const packages = await startPackageServer({ '/tamsel-1.1.4': bytes });
    t.after(() => packages.close());
    remote.setDocument({
      Version: 1,
      UpdatedAt: '2026-01-01T00:00:00Z',
      Categories: defaultCategories,
      Tools: [],
      Release: { Version: '1.1.4', URL: packages.url('/tamsel-1.1.4'), SHA256: createHash('sha256').update(bytes).digest('hex'), Size: bytes.length },
    });

    const bus = await startNotificationService(s, t);
    await s.startTrayHost();
    s.writeConfig({ catalogUrl: remote.url, syncOnStart: false, disableAutoSync: true });
    const { page } = await s.launch({ bin: exe, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await waitFor('the tray', () => s.logText().includes('托盘：已就绪'));
    await page.evaluate(() => window.tamsel.call('MinimizeToTray'));
    await waitFor('the window hidden', () => s.windowState() === 'unmapped');
    remote.open(); // the start-up check goes on: download, checks, swap

    await waitFor('the notification', () => bus.notified().length >= 1, { timeout: 90000 });
    await sleep(QUIET_MS);
    const [ready, ...more] = bus.notified();
    assert.deepEqual(more, []);
    assert.equal(ready.title, 'Tamsel工具箱 v1.1.4 已就绪');
    assert.equal(ready.body, '重启客户端即可使用新版本。');

    bus.click(ready.id);
    await waitFor('the window shown', () => s.windowState() === 'viewable');
    await waitFor('the settings view', async () => (await page.$('.settings-view')) !== null);
  });
});

test('with a bus but no notification service, the tray icon\'s message carries the notification', { skip: busSkip }, async (t) => {
  const server = await startPackageServer({});
  t.after(() => server.close());
  await withSession(t, async (s) => {
    const address = await startSessionBus(s, t);
    await s.startTrayHost();
    seedCatalog(s, [tool(server, {}, 'broken', '坏掉的工具', '1.0')]);
    const { page } = await s.launch({ env: { DBUS_SESSION_BUS_ADDRESS: address } });
    await waitFor('the tray', () => s.logText().includes('托盘：已就绪'));
    await page.evaluate(() => window.tamsel.call('MinimizeToTray'));
    await waitFor('the window hidden', () => s.windowState() === 'unmapped');
    await page.evaluate(() => window.tamsel.call('InstallTool', 'broken'));
    await waitFor('the fall-back', () => s.logText().includes('通知：使用托盘图标的气泡显示'), { timeout: 20000 });
    const log = s.logText();
    assert.match(log, /通知：「坏掉的工具」安装失败（1 件）/);
    assert.match(log, /通知：通知服务不可用（org\.freedesktop\.DBus\.Error\.ServiceUnknown）/);
  });
});

// The catalog tool of the build that made the client (built when missing).
function catalogToolBinary() {
  const dir = process.env.TAMSEL_DEMO_BUILD || join(repoRoot, 'build/dev');
  const tool = join(dir, 'tools/catalog-tool/catalog-tool');
  if (!existsSync(tool)) execFileSync('cmake', ['--build', dir, '--target', 'catalog-tool'], { cwd: repoRoot, stdio: 'inherit' });
  return tool;
}

// The sidebar's "设置".
async function openSettings(page) {
  await page.evaluate(() => {
    const item = [...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.trim() === '设置');
    item.click();
  });
  await waitFor('the settings view', async () => (await page.$('.settings-view')) !== null);
}
