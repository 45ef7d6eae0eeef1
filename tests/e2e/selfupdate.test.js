// The client updating itself in the real window: a copy of the build's client runs from a temporary
// folder, a loopback catalog names a copy of the same build that carries a higher version, and the
// page follows the download to the restart. The build's own output is never replaced.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, chmodSync, chownSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import {
  withSession,
  waitFor,
  clientBinary,
  repoRoot,
  processAlive,
  processesRunning,
} from './lib/client.js';
import { startPackageServer, startCatalogServer, defaultCategories } from './lib/fixtures.js';

// The catalog tool of the build that made the client (built when missing).
function catalogTool() {
  const dir = process.env.TAMSEL_DEMO_BUILD || join(repoRoot, 'build/dev');
  const tool = join(dir, 'tools/catalog-tool/catalog-tool');
  if (!existsSync(tool)) {
    execFileSync('cmake', ['--build', dir, '--target', 'catalog-tool'], { cwd: repoRoot, stdio: 'inherit' });
  }
  return tool;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The client as installed (bin/tamsel under the session) and the release package: the same build
// with the version note rewritten to `version`.
function installClient(s, version) {
  const binDir = join(s.root, 'bin');
  mkdirSync(binDir);
  const exe = join(binDir, 'tamsel');
  copyFileSync(clientBinary(), exe);
  chmodSync(exe, 0o755);
  const pkg = join(s.root, `tamsel-${version}`);
  execFileSync(catalogTool(), ['set-version', exe, version, '-o', pkg]);
  return { binDir, exe: realpathSync(exe), pkg, original: readFileSync(exe), packageBytes: readFileSync(pkg) };
}

function catalogWith(release) {
  return { Version: 1, UpdatedAt: '2026-01-01T00:00:00Z', Categories: defaultCategories, Tools: [], Release: release };
}

// What the update banner and the overlay show right now.
function updateView(page) {
  return page.evaluate(() => {
    const text = (sel) => document.querySelector(sel)?.textContent.trim() ?? null;
    const buttons = (sel) => [...document.querySelectorAll(sel)].map((b) => b.textContent.trim());
    return {
      banner: text('.upd-banner .upd-title b'),
      sub: text('.upd-banner .upd-sub'),
      bannerButtons: buttons('.upd-banner .upd-actions button'),
      overlayTitle: text('.upd-overlay h3'),
      overlayText: text('.upd-overlay p'),
      overlayButtons: buttons('.upd-overlay button'),
    };
  });
}

test('the client downloads a newer build of itself, restarts into it and cleans up after the old one', async (t) => {
  const remote = await startCatalogServer(null);
  let packages;
  try {
    await withSession(t, async (s) => {
      const c = installClient(s, '1.1.4');
      packages = await startPackageServer(
        { '/tamsel-1.1.4': c.packageBytes },
        { rate: Math.ceil(c.packageBytes.length / 6) }, // about six seconds: the page sees it download
      );
      remote.setDocument(
        catalogWith({
          Version: '1.1.4',
          URL: packages.url('/tamsel-1.1.4'),
          SHA256: sha256(c.packageBytes),
          Size: c.packageBytes.length,
          Notes: '修复了若干问题',
        }),
      );
      s.writeConfig({ catalogUrl: remote.url, syncOnStart: false, disableAutoSync: true });

      const old = await s.launch({ bin: c.exe });
      await old.page.evaluate(() => {
        window.__updates = [];
        window.tamsel.on('app:update', (e) => window.__updates.push(e));
      });
      remote.open();

      // Downloading: the banner names the progress, the overlay (every client update is one the
      // user must take) asks to wait.
      const downloading = await waitFor('the download in the banner', async () => {
        const v = await updateView(old.page);
        return v.banner?.startsWith('正在下载新版本…') ? v : null;
      });
      assert.equal(downloading.sub, '修复了若干问题');
      assert.deepEqual(downloading.bannerButtons, ['下载中…']);
      assert.equal(downloading.overlayTitle, '请先更新到 v1.1.4');
      assert.ok(downloading.overlayText.startsWith('当前版本 v1.1.3'), downloading.overlayText);
      assert.ok(downloading.overlayText.endsWith('正在准备新版本，稍等片刻。'), downloading.overlayText);
      await s.screenshot('selfupdate-downloading');

      const ready = await waitFor(
        'the ready state',
        async () => {
          const v = await updateView(old.page);
          return v.banner === '新版本 v1.1.4 已就绪，重启后生效' ? v : null;
        },
        { timeout: 60000 },
      );
      assert.deepEqual(ready.bannerButtons, ['立即重启']);
      assert.equal(ready.overlayTitle, '请先更新到 v1.1.4');
      assert.ok(ready.overlayText.endsWith('新版本已下载完成，重启一下就能生效。'), ready.overlayText);
      assert.deepEqual(ready.overlayButtons, ['立即重启并更新']);
      await s.screenshot('selfupdate-ready');

      // The events: available, downloading with rising whole percents, replacing, ready.
      const events = await old.page.evaluate(() => window.__updates);
      const states = events.map((e) => e.state);
      assert.equal(states[0], 'available');
      assert.equal(states.at(-1), 'ready');
      assert.deepEqual(events.at(-2), { ...events.at(-2), state: 'installing', message: '正在替换程序文件…', percent: 100 });
      const percents = events.filter((e) => e.state === 'downloading' && e.percent > 0).map((e) => e.percent);
      assert.ok(percents.length >= 2, `progress events: ${percents}`);
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
      assert.ok(events.every((e) => e.current === '1.1.3' && e.latest === '1.1.4'));

      // The file under the client's name is the package; the running one is kept as ".old".
      assert.equal(sha256(readFileSync(c.exe)), sha256(c.packageBytes));
      assert.equal(sha256(readFileSync(`${c.exe}.old`)), sha256(c.original));
      assert.deepEqual(processesRunning(c.exe), [], 'nothing runs the new file yet');

      await old.page.click('.upd-overlay button');
      assert.equal(await old.exit, 0, 'the old client quits after starting the new one');
      assert.match(s.logText(), new RegExp(`客户端更新：重新启动 ${c.exe.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));

      // The restarted client is detached from us: found by the file it runs.
      const [pid] = await waitFor('the restarted client', () => {
        const found = processesRunning(c.exe);
        return found.length === 1 ? found : null;
      });
      const fresh = await s.adopt(pid, old.port);
      assert.equal((await fresh.page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);
      // It takes itself for the version its file carries, so the release it runs, still offered by
      // the catalog, is no update for it.
      assert.equal((await fresh.page.evaluate(() => window.tamsel.call('AppInfo'))).version, '1.1.4');
      assert.match(s.logText(), /客户端版本：v1\.1\.4/);
      const state = await waitFor('the start-up check of the new client', async () => {
        const st = await fresh.page.evaluate(() => window.tamsel.call('AppUpdaterState'));
        return st.state === 'idle' && st.latest === '1.1.4' ? st : null;
      });
      assert.equal(state.current, '1.1.4');
      assert.equal(state.message, '已是最新版本 v1.1.4');
      assert.equal(await fresh.page.evaluate(() => document.querySelector('.upd-overlay, .upd-banner')), null);

      // The new process is the running instance: a further start hands over to it and ends.
      const logBefore = s.logText().length;
      const third = await s.launch({ bin: c.exe, devtools: false });
      const code = await Promise.race([third.exit, new Promise((r) => setTimeout(() => r('still running'), 15000))]);
      assert.equal(code, 0, third.stderr);
      await waitFor('the hand-over to reach the new client', () =>
        s.logText().slice(logBefore).includes('收到外部显示请求，恢复主窗口'),
      );
      assert.ok(processAlive(pid));

      // A minute after its start the new client removes the previous executable.
      await waitFor('the clean-up of the old executable', () => s.logText().includes('客户端更新：已清理上一版本文件 tamsel.old'), {
        timeout: 90000,
        interval: 500,
      });
      assert.equal(existsSync(`${c.exe}.old`), false);
      assert.equal(existsSync(join(c.binDir, '.update', 'new.exe')), false, 'the staged file became the client');
      assert.equal(sha256(readFileSync(clientBinary())), sha256(c.original), "the build's own client is untouched");
    });
  } finally {
    await remote.close();
    if (packages) await packages.close();
  }
});

// Installed where it cannot write its own folder (here: run as the unprivileged user "nobody" from a
// folder owned by root): the client keeps working and says why it cannot update itself.
test('a client that cannot write its own folder keeps working and says why it cannot update', async (t) => {
  if (process.getuid() !== 0) {
    t.skip('needs root to run the client as another user');
    return;
  }
  const remote = await startCatalogServer(null);
  try {
    await withSession(t, async (s) => {
      const nobody = 65534;
      const c = installClient(s, '1.1.4');
      chmodSync(s.root, 0o755);
      for (const dir of ['home', 'config']) mkdirSync(join(s.root, dir));
      for (const dir of [s.dataDir, s.runtimeDir, join(s.root, 'home'), join(s.root, 'config')]) {
        chownSync(dir, nobody, nobody);
      }
      remote.setDocument(
        catalogWith({ Version: '1.1.4', URL: 'http://127.0.0.1:9/tamsel-1.1.4', SHA256: sha256(c.packageBytes) }),
      );
      s.writeConfig({ catalogUrl: remote.url, syncOnStart: false, disableAutoSync: true });
      chownSync(join(s.dataDir, 'config.json'), nobody, nobody);

      const client = await s.launch({
        bin: c.exe,
        wrap: ['setpriv', `--reuid=${nobody}`, `--regid=${nobody}`, '--clear-groups', '--'],
        env: { HOME: join(s.root, 'home') },
      });
      const { page } = client;
      remote.open();

      const expected = `无法创建更新目录 ${join(c.binDir, '.update')}（程序所在目录可能没有写权限）：`;
      const shown = await waitFor('the reason in the banner', async () => {
        const v = await updateView(page);
        return v.banner?.startsWith(expected) ? v : null;
      });
      assert.ok(shown.bannerButtons.includes('重试'), shown.bannerButtons.join(','));
      assert.equal((await page.evaluate(() => window.tamsel.call('AppUpdaterState'))).state, 'error');
      await s.screenshot('selfupdate-read-only');

      // Nothing was written beside the program, and the client goes on working.
      assert.equal(existsSync(join(c.binDir, '.update')), false);
      assert.equal(shown.overlayTitle, null, 'the page is not blocked by an update that cannot happen');
      assert.equal((await page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);
      await page.click('.upd-banner .upd-actions button:not([disabled])');
      assert.equal(client.child.exitCode, null);
      assert.match(s.logText(), /客户端更新：下载失败 无法创建更新目录/);
    });
  } finally {
    await remote.close();
  }
});
