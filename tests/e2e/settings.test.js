// The settings view's calls in the real client: saving survives a restart, the data directory moves
// through the folder dialog, and compact mode resizes the real window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { withSession, waitFor, windowTitle, sleep } from './lib/client.js';

const call = (page, name, ...args) =>
  page.evaluate((n, a) => window.tamsel.call(n, ...a).then((v) => ({ ok: v }), (e) => ({ err: e })), name, args);

async function quit(client) {
  client.page.evaluate(() => window.tamsel.call('QuitApp')).catch(() => {});
  const code = await Promise.race([client.exit, sleep(15000).then(() => 'still running')]);
  assert.equal(code, 0);
}

test('a saved setting survives a restart, byte for byte in config.json', async (t) => {
  await withSession(t, async (s) => {
    const first = await s.launch();
    const file = join(s.dataDir, 'config.json');
    const before = JSON.parse(readFileSync(file, 'utf8'));

    const saved = await call(first.page, 'SaveConfig', {
      theme: 'light',
      concurrency: 3.9,
      limitKBps: -1,
      retry: 'five',
      edgeHideDelayMs: 150,
      catalogUrl: 'https://elsewhere.test/catalog.json',
      closeToTray: true,
    });
    assert.deepEqual(saved, { ok: null });
    const written = readFileSync(file, 'utf8');
    const expected = {
      ...before,
      theme: 'light',
      concurrency: 3,
      limitKBps: -1,
      closeToTray: true,
    };
    // Two-space indentation, file key order, no trailing line feed.
    assert.equal(written, JSON.stringify(expected, null, 2));
    await quit(first);

    const second = await s.launch();
    const config = await call(second.page, 'GetConfig');
    assert.deepEqual(config, { ok: expected });
    assert.equal(readFileSync(file, 'utf8'), written, 'start-up leaves the file as it was saved');
  });
});

test('the data directory moves to the folder chosen in the dialog', async (t) => {
  await withSession(t, async (s) => {
    const answer = join(s.root, 'dialog-answer');
    const target = join(s.root, 'moved', 'data');
    const bin = s.unpinDataDir();
    const { page } = await s.launch({ bin, env: { TAMSEL_TEST_FOLDER_DIALOG: answer } });

    // Cancelled: no answer file.
    assert.deepEqual(await call(page, 'PickDataDir'), { err: '未选择' });
    writeFileSync(answer, `${target}\n`);
    assert.deepEqual(await call(page, 'PickDataDir'), { ok: target });
    assert.equal(readFileSync(`${answer}.asked`, 'utf8'), '选择新的数据存储目录\n选择新的数据存储目录\n');

    const events = page.evaluate(
      () =>
        new Promise((resolve) => {
          const seen = [];
          window.tamsel.on('tool:changed', () => seen.push('tool:changed'));
          window.tamsel.on('ui:changed', (cfg) => {
            seen.push(`ui:changed ${cfg.dataDir}`);
            resolve(seen);
          });
        }),
    );
    assert.deepEqual(await call(page, 'SetDataDir', `${target}/`), { ok: null });
    assert.deepEqual(await events, ['tool:changed', `ui:changed ${target}`]);

    for (const name of ['catalog.json', 'state.db', 'tools', 'cache', 'logs', 'config.json']) {
      assert.ok(existsSync(join(target, name)), `${name} moved`);
      assert.ok(!existsSync(join(s.dataDir, name)) || name === 'config.json', `${name} gone from the old place`);
    }
    // A fresh settings file in the base directory names the new place.
    assert.equal(JSON.parse(readFileSync(join(s.dataDir, 'config.json'), 'utf8')).dataDir, target);
    const info = await call(page, 'AppInfo');
    assert.equal(info.ok.dataDir, target);
    assert.equal(info.ok.toolsDir, join(target, 'tools'));
    // The page still works on the reopened catalog.
    assert.equal((await call(page, 'GetCategories')).ok.length, 5);
    assert.match(readFileSync(join(target, 'logs', 'app.log'), 'utf8'), new RegExp(`数据目录已切换到：${target}`));

    // Into a folder of the new data directory: refused.
    assert.deepEqual(await call(page, 'SetDataDir', join(target, 'tools')), {
      err: '新目录不能是当前数据目录的子目录',
    });
  });
});

test('compact mode narrows the real window to 520 × 800 and gives its size back', async (t) => {
  await withSession(t, async (s) => {
    const { page } = await s.launch();
    const size = () => {
      const g = JSON.parse(s.x11('geometry', windowTitle).out);
      return `${g.width}x${g.height}`;
    };
    assert.equal(size(), '1360x860');

    const announced = page.evaluate(
      () => new Promise((resolve) => window.tamsel.on('ui:changed', (cfg) => resolve(cfg.compactUi))),
    );
    assert.deepEqual(await call(page, 'SaveConfig', { compactUi: true }), { ok: null });
    assert.equal(await announced, true);
    await waitFor('the compact window', () => size() === '520x800');

    // A save that leaves the mode alone leaves the window alone.
    assert.deepEqual(await call(page, 'SaveConfig', { theme: 'light' }), { ok: null });
    await sleep(300);
    assert.equal(size(), '520x800');

    assert.deepEqual(await call(page, 'SaveConfig', { compactUi: false }), { ok: null });
    await waitFor('the normal window', () => size() === '1360x860');
    const log = s.logText();
    assert.match(log, /已切到简洁界面：窗口收窄为 520×800/);
    assert.match(log, /已退出简洁界面：窗口还原为 1360×860/);
  });
});

test('compact mode set before start narrows the window at start', async (t) => {
  await withSession(t, async (s) => {
    s.writeConfig({ compactUi: true });
    await s.launch();
    await waitFor('the compact window', () => {
      const g = JSON.parse(s.x11('geometry', windowTitle).out);
      return g.width === 520 && g.height === 800;
    });
  });
});

test('a window docked at the left edge slides out when the pointer leaves and back when it touches the strip', async (t) => {
  await withSession(t, async (s) => {
    s.writeConfig({ edgeHide: true, edgeHideDelayMs: 200 });
    await s.launch();
    const where = () => JSON.parse(s.x11('position', windowTitle).out);
    // Xvfb's screen is 1600 × 1000 with no panels, so the work area is the whole screen. The pointer
    // stays inside the window while it is dragged to the edge, then leaves it.
    assert.equal(s.x11('pointer', '800', '500').code, 0);
    assert.equal(s.x11('place', windowTitle, '0', '40').code, 0);
    await sleep(1500); // the first poll comes 1.2 s after start
    assert.deepEqual(where(), { x: 0, y: 40 }, 'the pointer is inside: the window stays');
    assert.equal(s.x11('pointer', '1550', '950').code, 0);
    await waitFor('the window to slide out at the left', () => where().x === 4 - 1360);
    assert.equal(where().y, 40);

    // The strip is trigger + 1 = 5 px wide; the pointer must also be within the window's height.
    assert.equal(s.x11('pointer', '3', '960').code, 0);
    await sleep(600);
    assert.equal(where().x, 4 - 1360, 'below the window: stays hidden');
    assert.equal(s.x11('pointer', '3', '400').code, 0);
    await waitFor('the window to come back', () => where().x === 0);
    assert.equal(where().y, 40);
  });
});
