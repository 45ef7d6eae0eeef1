// Starts the real client for one test: its own X server, data folder, per-user runtime folder and
// DevTools port, then connects puppeteer-core to the client's web engine. Everything is torn down by
// stop(); a failing test leaves a screenshot and the client's log in tests/e2e/artifacts.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import {
  mkdtempSync,
  mkdirSync,
  writeFileSync,
  readFileSync,
  existsSync,
  chmodSync,
  copyFileSync,
  rmSync,
  readdirSync,
  readlinkSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const artifactsDir = resolve(here, '../artifacts');
export const windowTitle = 'Tamsel工具箱';
const x11Helper = join(here, 'x11.py');

// The client the tests drive: TAMSEL_BIN, else the dev build with its sanitizers (built here when
// missing), so that a memory fault in our code fails the run.
export function clientBinary() {
  if (process.env.TAMSEL_BIN) return process.env.TAMSEL_BIN;
  const bin = join(repoRoot, 'build/dev/src/shell/tamsel');
  if (!existsSync(bin)) {
    execFileSync('cmake', ['--preset', 'dev'], { cwd: repoRoot, stdio: 'inherit' });
    execFileSync('cmake', ['--build', '--preset', 'dev', '--target', 'tamsel'], { cwd: repoRoot, stdio: 'inherit' });
  }
  return bin;
}

// The web engine's own code trips two AddressSanitizer checks at exit (a sized delete inside the
// engine and leaks in the engine, fontconfig and D-Bus). Both are switched off; every other check,
// and UndefinedBehaviorSanitizer, stays on for our code.
const sanitizerOptions = 'new_delete_type_mismatch=0:detect_leaks=0';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeout = 20000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

// Every toast the page shows from now on, in order, however briefly it stays: an event's toast can
// replace an action's within moments, so polling the line may miss one.
export async function recordToasts(page) {
  await page.evaluate(() => {
    if (window.__shownToasts) return;
    const shown = (window.__shownToasts = []);
    const layer = document.querySelector('.toast-layer');
    new MutationObserver(() => {
      const el = layer.querySelector('.toast');
      if (!el) return;
      const toast = { text: el.textContent.trim(), kind: el.className.replace(/\btoast\b/, '').trim() };
      const last = shown.at(-1);
      if (!last || last.text !== toast.text || last.kind !== toast.kind) shown.push(toast);
    }).observe(layer, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  return { shown: () => page.evaluate(() => window.__shownToasts.slice()) };
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((r) => child.once('exit', (code) => r(code)));
}

// A private X server; its display number comes back through -displayfd.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolveDisplay, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolveDisplay(`:${text.trim()}`);
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { xvfb, display };
}

// Connects puppeteer-core to a client's DevTools port and waits for its page and bridge; a connection
// already open is closed first (a page loaded again is a new target).
export async function connectPage(client, checkAlive = () => {}) {
  const browserURL = `http://127.0.0.1:${client.port}`;
  await waitFor('the DevTools endpoint', async () => {
    checkAlive();
    const res = await fetch(`${browserURL}/json/version`);
    return res.ok;
  });
  if (client.browser) client.browser.disconnect();
  client.browser = await puppeteer.connect({ browserURL, defaultViewport: null });
  const target = await client.browser.waitForTarget((t) => t.url().startsWith('app://tamsel/'), { timeout: 20000 });
  client.page = await target.page();
  await waitFor('the page to load', () => client.page.evaluate(() => document.readyState === 'complete'));
  await waitFor('the bridge', () => client.page.evaluate(() => typeof window.tamsel?.call === 'function'));
}

// A process and every live process under it (the web engine's helpers under the client), parents
// first; processes that have ended (zombies) are left out.
export function processTree(root) {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state === 'Z' || state === 'X') continue;
      kids.set(Number(ppid), [...(kids.get(Number(ppid)) ?? []), Number(d)]);
    } catch {
      // gone meanwhile
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(kids.get(out[i]) ?? []));
  return out;
}

// The switches of a process's command line. The engine rewrites a forked helper's title, so they may
// be one space-separated text; a process gone meanwhile has none.
export function commandArgs(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/).filter(Boolean);
  } catch {
    return [];
  }
}

// The kind of web-engine helper a process is ("renderer", "zygote", …), from its --type switch.
export const engineType = (pid) => commandArgs(pid).find((a) => a.startsWith('--type='))?.slice(7) ?? '?';

// True while the process exists and has not ended (a zombie counts as ended).
export function processAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) [ZX] /s.test(stat);
  } catch {
    return false;
  }
}

// Pids of the processes whose executable is `file` (as the kernel names it: a file renamed after the
// start is followed, a deleted one is not).
export function processesRunning(file) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === file && processAlive(Number(name))) found.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

export class Session {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'tamsel-e2e-'));
    this.dataDir = join(this.root, 'data');
    this.runtimeDir = join(this.root, 'run');
    mkdirSync(this.dataDir);
    mkdirSync(this.runtimeDir);
    chmodSync(this.runtimeDir, 0o700);
    this.clients = [];
    this.helpers = [];
    this.detached = []; // clients that are not our children (started by a client's own restart)
  }

  async startDisplay() {
    ({ xvfb: this.xvfb, display: this.display } = await startXvfb());
  }

  // From here on the client runs from a copy of the program without VEXLO_DATA_DIR, as an installed
  // one does: its data folder is "data" beside that copy. The variable pins the data folder, so a
  // move of it is refused while the variable is set. Returns the copy, for launch({ bin }).
  unpinDataDir() {
    const bin = join(this.root, 'bin');
    const exe = join(bin, 'tamsel');
    if (!existsSync(exe)) {
      mkdirSync(bin, { recursive: true });
      copyFileSync(clientBinary(), exe);
      chmodSync(exe, 0o755);
    }
    this.dataDir = join(bin, 'data');
    mkdirSync(this.dataDir, { recursive: true });
    this.dataDirPinned = false;
    return exe;
  }

  // Settings written before the client starts (merged over what the client would create).
  writeConfig(values) {
    writeFileSync(join(this.dataDir, 'config.json'), JSON.stringify({ dataDir: this.dataDir, ...values }, null, 2));
  }

  logText() {
    const file = join(this.dataDir, 'logs', 'app.log');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  env(extra = {}) {
    const env = {
      ...process.env,
      DISPLAY: this.display,
      VEXLO_DATA_DIR: this.dataDir,
      XDG_RUNTIME_DIR: this.runtimeDir,
      XDG_CONFIG_HOME: join(this.root, 'config'), // the start-at-login entry stays in the session
      QT_QPA_PLATFORM: 'xcb',
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, sanitizerOptions].filter(Boolean).join(':'),
      ...extra,
    };
    delete env.WAYLAND_DISPLAY;
    if (this.dataDirPinned === false) delete env.VEXLO_DATA_DIR;
    // No session bus: the tray is found through the X selection only. An unset address would make
    // Qt fork an autolaunch helper at every start; one that names a missing socket fails at once.
    // A test may give its own address, or null to leave the variable unset.
    if (!('DBUS_SESSION_BUS_ADDRESS' in extra)) env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/tamsel-no-session-bus';
    else if (extra.DBUS_SESSION_BUS_ADDRESS === null) delete env.DBUS_SESSION_BUS_ADDRESS;
    if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    return env;
  }

  // Starts one client process (the build's, or `bin`; `wrap` is a command put in front of it). With
  // devtools, waits until its page is reachable over CDP.
  async launch({ devtools = true, env = {}, bin = clientBinary(), wrap = [] } = {}) {
    const port = devtools ? await freePort() : 0;
    const extra = devtools ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...env } : env;
    const [file, ...args] = [...wrap, bin];
    const child = spawn(file, args, { env: this.env(extra), stdio: ['ignore', 'pipe', 'pipe'] });
    const client = { child, port, stdout: '', stderr: '', exit: null };
    child.stdout.on('data', (d) => (client.stdout += d));
    child.stderr.on('data', (d) => (client.stderr += d));
    client.exit = exited(child);
    this.clients.push(client);
    if (!devtools) return client;

    await connectPage(client, () => {
      if (child.exitCode !== null) throw new Error(`client ended early (${child.exitCode}): ${client.stderr}`);
    });
    return client;
  }

  // A client that a client started itself (its restart): not our child, so it is tracked by pid and
  // ended by stop(). It inherited the DevTools port of the one that started it.
  async adopt(pid, port) {
    const client = { pid, port };
    this.detached.push(client);
    await connectPage(client, () => {
      if (!processAlive(pid)) throw new Error(`client ${pid} ended early`);
    });
    return client;
  }

  // Runs the X helper (close, state, tray-host) against this session's display.
  x11(...args) {
    const r = spawnSync('python3', [x11Helper, ...args], { env: this.env(), encoding: 'utf8' });
    return { code: r.status, out: (r.stdout || '').trim(), err: r.stderr };
  }

  async startTrayHost() {
    const host = spawn('python3', [x11Helper, 'tray-host'], { env: this.env(), stdio: ['ignore', 'pipe', 'pipe'] });
    this.helpers.push(host);
    await new Promise((r, reject) => {
      host.stdout.once('data', () => r());
      host.once('exit', (code) => reject(new Error(`tray host ended with ${code}`)));
    });
  }

  windowState() {
    return this.x11('state', windowTitle).out;
  }

  // The whole X screen, as a user would see it (window frame-less: no window manager runs).
  screenshotScreen(name) {
    mkdirSync(artifactsDir, { recursive: true });
    const file = join(artifactsDir, `${name}.png`);
    const r = this.x11('shot', file);
    if (r.code !== 0) throw new Error(`screen shot failed: ${r.err}`);
    return file;
  }

  async screenshot(name) {
    mkdirSync(artifactsDir, { recursive: true });
    for (const c of this.clients) {
      if (c.page && c.child.exitCode === null) {
        const file = join(artifactsDir, `${name}.png`);
        await c.page.screenshot({ path: file }).catch(() => {});
        return file;
      }
    }
    for (const c of this.detached) {
      if (c.page && processAlive(c.pid)) {
        const file = join(artifactsDir, `${name}.png`);
        await c.page.screenshot({ path: file }).catch(() => {});
        return file;
      }
    }
    return null;
  }

  async stop() {
    for (const c of this.clients) {
      if (c.browser) c.browser.disconnect();
      if (c.child.exitCode === null && c.child.signalCode === null) {
        c.child.kill('SIGTERM');
        const done = await Promise.race([c.exit.then(() => true), sleep(5000).then(() => false)]);
        if (!done) c.child.kill('SIGKILL');
        await c.exit;
      }
    }
    for (const { pid, browser } of this.detached) {
      if (browser) browser.disconnect();
      if (!processAlive(pid)) continue;
      process.kill(pid, 'SIGTERM');
      const gone = await waitFor(`client ${pid} to end`, () => !processAlive(pid), { timeout: 5000 }).catch(() => false);
      if (!gone && processAlive(pid)) process.kill(pid, 'SIGKILL');
    }
    for (const h of this.helpers) h.kill('SIGTERM');
    if (this.xvfb) {
      this.xvfb.kill('SIGTERM');
      await exited(this.xvfb);
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

// Runs body with a fresh session; on failure keeps a screenshot and the client log, named after
// the test, before everything is torn down.
export async function withSession(t, body) {
  const session = new Session();
  try {
    await session.startDisplay();
    await body(session);
  } catch (e) {
    const name = t.name.replace(/[^\w\u4e00-\u9fff-]+/g, '_');
    await session.screenshot(`failed-${name}`);
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, `failed-${name}.log`), session.logText());
    throw e;
  } finally {
    await session.stop();
  }
}
