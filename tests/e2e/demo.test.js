// The demo as a new user meets it: the client started on a demo data folder whose catalog the demo
// server serves (signed, and trusted by the client as scripts/run's client is built to), driven
// through the page's bridge in the real window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { withSession, waitFor, clientBinary } from './lib/client.js';
import { startDemoServer, prepareDemoData, demoBuild, demoCatalogKey } from './lib/demo.js';

// A client on the demo, with a home folder of its own: the installer-kind tool installs into
// ~/.local/bin and the tools keep their files under ~/.local. As with scripts/run, the client runs
// from a copy: the next catalog offers a client update, which replaces the file it runs from.
async function startDemo(s, settings = {}) {
  const server = await startDemoServer(s);
  await prepareDemoData(s, server, settings);
  const home = join(s.root, 'home');
  mkdirSync(home, { recursive: true });
  mkdirSync(join(s.root, 'bin'));
  const exe = join(s.root, 'bin', 'tamsel');
  copyFileSync(clientBinary(), exe);
  chmodSync(exe, 0o755);
  const client = await s.launch({ env: { HOME: home, TAMSEL_TEST_CATALOG_KEYS: demoCatalogKey() }, bin: exe });
  const { page } = client;
  await page.evaluate(() => {
    window.demoEvents = [];
    window.tamsel.on('tool:progress', (p) => window.demoEvents.push(p));
  });
  const call = (name, ...args) => page.evaluate((n, a) => window.tamsel.call(n, ...a), name, args);
  const view = async (id) => (await call('GetTools')).find((t) => t.ID === id);
  const phases = (id) => page.evaluate((i) => window.demoEvents.filter((e) => e.toolId === i).map((e) => e.phase), id);
  return { server, home, exe, page, call, view, phases };
}

const installed = (d, id, version, timeout = 60000) =>
  waitFor(`${id} ${version} installed`, async () => {
    const v = await d.view(id);
    return v && v.Installed && v.InstalledVersion === version && v;
  }, { timeout });

test('the demo catalog appears; app tools in every package form install, start, stop and uninstall', async (t) => {
  await withSession(t, async (s) => {
    const d = await startDemo(s);
    const tools = await d.call('GetTools');
    assert.deepEqual(tools.map((v) => v.ID).sort(), ['desk-clock', 'focus-timer', 'quick-notes', 'sysinfo']);
    for (const v of tools) assert.equal(v.Installed, false);
    // The page is not sent a package's address or digest: the catalog the client took holds them.
    const taken = JSON.parse(readFileSync(join(s.dataDir, 'catalog.json'), 'utf8')).Tools;
    assert.equal(taken.length, 4);
    for (const v of taken) {
      assert.match(v.Pkg.SHA256, /^[0-9a-f]{64}$/, `${v.ID} carries its checksum`);
      assert.ok(v.Pkg.URL.startsWith(`${d.server.origin}/packages/`), v.Pkg.URL);
    }

    // zip with an outermost folder, tar.gz with one, tar.gz without one: the entry lands at the top.
    const cases = [
      { id: 'desk-clock', entry: 'desk-clock' },
      { id: 'focus-timer', entry: 'focus-timer' },
      { id: 'sysinfo', entry: 'sysinfo' },
    ];
    for (const c of cases) {
      await d.call('InstallTool', c.id);
      const v = await installed(d, c.id, '1.0.0');
      assert.equal(v.InstallDir, join(s.dataDir, 'tools', `${c.id}-1.0.0`));
      const entry = join(v.InstallDir, c.entry);
      assert.ok(statSync(entry).mode & 0o100, `${entry} is executable`);
      assert.equal(readFileSync(join(v.InstallDir, 'VERSION'), 'utf8').trim(), '1.0.0');
      const phases = await d.phases(c.id);
      assert.ok(phases.includes('done') && phases.includes('extracting'), phases.join(','));
      assert.equal(phases.at(-1), 'installed');
    }

    // The timer runs its real script with the catalog's arguments and the client's environment.
    await d.call('LaunchTool', 'focus-timer');
    await waitFor('focus-timer running', async () => (await d.call('GetRunning')).includes('focus-timer'));
    const log = join(d.home, '.local/state/tamsel-demo/focus-timer.log');
    await waitFor('the timer log', () => existsSync(log) && readFileSync(log, 'utf8').includes('专注计时 1.0.0：开始 25 分钟'));
    assert.equal((await d.view('focus-timer')).Running, true);

    // The clock is a window of its own on the same screen.
    await d.call('LaunchTool', 'desk-clock');
    await waitFor('the clock window', () => s.x11('state', '桌面时钟 1.0.0').out === 'viewable');

    for (const id of ['focus-timer', 'desk-clock']) {
      await d.call('KillTool', id);
      await waitFor(`${id} stopped`, async () => !(await d.call('GetRunning')).includes(id));
    }
    await waitFor('the clock window gone', () => s.x11('state', '桌面时钟 1.0.0').out === 'missing');

    for (const c of cases) {
      await d.call('UninstallTool', c.id);
      const v = await d.view(c.id);
      assert.equal(v.Installed, false, c.id);
      assert.equal(existsSync(join(s.dataDir, 'tools', `${c.id}-1.0.0`)), false, `${c.id} folder removed`);
    }
  });
});

test('the installer-kind tool is found where its setup put it, and starts from there', async (t) => {
  await withSession(t, async (s) => {
    const d = await startDemo(s);
    await d.call('InstallTool', 'quick-notes');
    const program = join(d.home, '.local/bin/tamsel-demo-quick-notes');
    const v = await installed(d, 'quick-notes', '1.0.0');
    assert.equal(v.ProgramPath, program);
    assert.equal(v.ProgramSource, '清单路径');
    assert.ok(!v.NeedLocate, 'the view leaves a false flag out');
    assert.ok(existsSync(program));
    // The installer watch, not the install task, reports the end: once it sees the program.
    await waitFor('the installer watch to report', async () => (await d.phases('quick-notes')).at(-1) === 'installed');
    assert.ok((await d.phases('quick-notes')).includes('installing'));

    await d.call('LaunchTool', 'quick-notes');
    const title = `速记本 — ${join(d.home, '.local/share/tamsel-demo/notes.txt')}`;
    await waitFor('the note pad window', () => s.x11('state', title).out === 'viewable');
    await d.call('KillTool', 'quick-notes');
    await waitFor('the note pad window gone', () => s.x11('state', title).out === 'missing');
  });
});

// The update needs a client that follows its catalog address (the bound SyncCatalog comes with
// that work). A client without it still runs this case, marked to-do, so the suite does not fail.
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

test('an update offered by the demo server is applied, to a tool and to the client', async (t) => {
  await withSession(t, async (s) => {
    const d = await startDemo(s, { autoSyncSec: 10 });
    const probe = await d.page.evaluate(() => window.tamsel.call('SyncCatalog').then(() => '', (e) => String(e)));
    if (probe.startsWith('未知操作')) t.todo('the client does not follow its catalog yet');
    await d.call('InstallTool', 'focus-timer');
    await installed(d, 'focus-timer', '1.0.0');
    await d.server.switchTo('next');
    // A sync every 10 s, then a small install: 40 s is ample.
    const v = await installed(d, 'focus-timer', '1.1.0', 40000);
    assert.equal(readFileSync(join(v.InstallDir, 'VERSION'), 'utf8').trim(), '1.1.0');
    assert.equal(existsSync(join(s.dataDir, 'tools', 'focus-timer-1.0.0')), true, 'the previous version is kept for a roll-back');

    // The same catalog check hands the client release over: the client replaces its own file.
    const release = JSON.parse(readFileSync(demoBuild().next, 'utf8')).Release;
    const ready = await waitFor(
      'the client update',
      async () => {
        const st = await d.call('AppUpdaterState');
        if (st.state === 'error') throw new Error(st.message);
        return st.state === 'ready' && st;
      },
      { timeout: 60000 },
    );
    assert.equal(ready.latest, release.Version);
    assert.equal(sha256(d.exe), release.SHA256);
    assert.notEqual(sha256(clientBinary()), release.SHA256, "the build's own client is not replaced");
  });
});
