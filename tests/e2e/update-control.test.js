// A tool's update control in the real window: an automatic update keeps the version it replaced,
// the drawer rolls back to it (which holds the tool), the next catalog change updates other tools
// but not the held one, and lifting the hold brings the update back. Screenshots of the drawer in
// both themes land in tests/e2e/artifacts.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactsDir, recordToasts, sleep, withSession, waitFor } from './lib/client.js';
import { catalogTool, defaultCategories, makePackage, seedCatalog, startCatalogServer, startPackageServer } from './lib/fixtures.js';

const card = (id) => `.card[data-tool="${id}"]`;
const textOf = (page, selector) => page.$eval(selector, (el) => el.textContent.replace(/\s+/g, ' ').trim());
// The value of a row of the drawer's tables, by its label.
const drawerRow = (page, label) =>
  page.$$eval(
    '.drawer .kv tr',
    (rows, wanted) => {
      const row = rows.find((r) => r.querySelector('th')?.textContent.trim() === wanted);
      return row ? row.querySelector('td').textContent.replace(/\s+/g, ' ').trim() : null;
    },
    label,
  );
const holdSwitch = (page) => page.$eval('.drawer .switch.hold', (b) => b.getAttribute('aria-checked'));

test('update keeps the previous version, roll back holds the tool, a held tool is left by the next sync', async (t) => {
  const pkgs = {
    '/keep-1.0.zip': makePackage({ filler: 96 * 1024 }),
    '/keep-2.0.zip': makePackage({ filler: 160 * 1024 }),
    '/other-1.0.zip': makePackage({ filler: 8 * 1024 }),
    '/other-1.1.zip': makePackage({ filler: 8 * 1024 }),
  };
  const files = Object.fromEntries(Object.entries(pkgs).map(([path, p]) => [path, p.bytes]));
  const server = await startPackageServer(files);
  t.after(() => server.close());
  const tool = (id, name, version) => {
    const p = pkgs[`/${id}-${version}.zip`];
    return catalogTool({
      ID: id,
      Name: name,
      Version: version,
      Category: 'dev',
      Desc: `${name} ${version}`,
      Pkg: { URL: server.url(`/${id}-${version}.zip`), Size: p.size, SHA256: p.sha256, Archive: 'zip', StripRoot: false },
    });
  };
  // The remote starts as the local catalog: a check the page makes on its own changes nothing.
  const catalogDoc = (...tools) => ({ Categories: defaultCategories, Tools: tools });
  const remote = await startCatalogServer(catalogDoc(tool('keep', 'Keeper', '1.0'), tool('other', 'Other', '1.0')));
  t.after(() => remote.close());
  remote.open();

  await withSession(t, async (s) => {
    seedCatalog(s, [tool('keep', 'Keeper', '1.0'), tool('other', 'Other', '1.0')], {
      config: { catalogUrl: remote.url, theme: 'dark' },
    });
    const { page } = await s.launch();
    // The top bar's sync; a check within 5 s of the one before is absorbed without a fetch, so it is
    // pressed again until the catalog server was asked.
    const sync = async () => {
      const asked = remote.requests.length;
      await waitFor('a catalog fetch', async () => {
        await page.click('[aria-label="同步工具内容"]');
        await sleep(1000);
        return remote.requests.length > asked;
      });
    };
    const installedVersion = async (id) =>
      (await page.evaluate(() => window.tamsel.call('GetTools'))).find((v) => v.ID === id)?.InstalledVersion;

    for (const id of ['keep', 'other']) {
      await waitFor(`the card of ${id}`, async () => (await page.$(card(id))) !== null);
      await page.click(`${card(id)} .btn.get`);
      await waitFor(`${id} installed`, async () => (await textOf(page, `${card(id)} .actions`)) === '打开', { timeout: 60000 });
    }

    // The maker publishes 2.0; the sync's automatic update installs it and keeps 1.0.
    remote.setDocument(catalogDoc(tool('keep', 'Keeper', '2.0'), tool('other', 'Other', '1.0')));
    await sync();
    await waitFor('keep at 2.0', async () => (await installedVersion('keep')) === '2.0', { timeout: 60000 });
    await page.click(`${card('keep')} .card-upper`);
    await waitFor('the drawer', async () => (await page.$('.drawer[data-tool="keep"]')) !== null);
    await waitFor('the kept version in the drawer', async () => (await drawerRow(page, '旧版本'))?.startsWith('v1.0 · '));
    assert.match(await drawerRow(page, '旧版本'), /^v1\.0 · \d+\.\d KB$/);
    assert.equal(await drawerRow(page, '已装版本'), '2.0');
    assert.equal(await holdSwitch(page), 'false');
    assert.equal(await textOf(page, '.drawer .rollback .btn'), '回退到 v1.0');
    mkdirSync(artifactsDir, { recursive: true });
    await (await page.$('.drawer')).screenshot({ path: join(artifactsDir, 'update-control-drawer-kept-dark.png') });

    // Roll back, after a question; the tool is held and still shows its update.
    await page.click('.drawer .rollback .btn');
    await waitFor('the question', async () => (await page.$('.dialog')) !== null);
    assert.equal(await textOf(page, '.dialog-text'), '确定把「Keeper」回退到 v1.0？当前的 v2.0 会保留为旧版本，并暂停这个工具的自动更新。');
    const toasts = await recordToasts(page);
    await page.click('.dialog .btn.primary');
    await waitFor('the rolled-back drawer', async () => (await drawerRow(page, '已装版本')) === '1.0');
    await waitFor('the toast', async () =>
      (await toasts.shown()).some((x) => x.text === '已回退到 v1.0，已暂停自动更新' && x.kind === 'ok'),
    );
    assert.equal(await holdSwitch(page), 'true');
    assert.match(await drawerRow(page, '旧版本'), /^v2\.0 · /);
    assert.equal(await textOf(page, '.drawer .rollback .btn'), '换回 v2.0');
    assert.equal(await textOf(page, '.drawer .hold-note'), 'v2.0 不会自动安装，可点「更新」手动安装');
    assert.equal(await textOf(page, `${card('keep')} .actions`), '更新');
    assert.equal(await textOf(page, '.drawer .status'), '有更新');

    await (await page.$('.drawer')).screenshot({ path: join(artifactsDir, 'update-control-drawer-dark.png') });
    await page.evaluate(() => window.tamsel.call('SaveConfig', { theme: 'light' }));
    await waitFor('the light theme', () => page.evaluate(() => document.documentElement.dataset.theme === 'light'));
    await sleep(400); // colour transitions
    await (await page.$('.drawer')).screenshot({ path: join(artifactsDir, 'update-control-drawer-light.png') });

    // The next catalog change updates the other tool and leaves the held one at 1.0.
    remote.setDocument(catalogDoc(tool('keep', 'Keeper', '2.0'), tool('other', 'Other', '1.1')));
    await sync();
    await waitFor('other at 1.1', async () => (await installedVersion('other')) === '1.1', { timeout: 60000 });
    assert.equal(await installedVersion('keep'), '1.0');
    assert.match(s.logText(), /自动更新（内容更新后）：发现 1 个工具需要更新：Other\n/);
    assert.equal(await drawerRow(page, '已装版本'), '1.0');

    // Lifting the hold brings 2.0 back at once, and 1.0 is the kept one again.
    await page.click('.drawer .switch.hold');
    await waitFor('keep at 2.0 again', async () => (await drawerRow(page, '已装版本')) === '2.0', { timeout: 60000 });
    await waitFor('the switch off', async () => (await holdSwitch(page)) === 'false');
    assert.match(await drawerRow(page, '旧版本'), /^v1\.0 · /);
    assert.match(s.logText(), /已恢复自动更新 keep\n/);
    assert.match(s.logText(), /自动更新（恢复自动更新）：发现 1 个工具需要更新：Keeper\n/);
  });
});
