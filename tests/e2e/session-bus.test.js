// Without a session bus the client starts without autolaunching one: before anything asks for the
// bus it names the per-user socket (here in the session's empty runtime folder) and logs that. A bus
// address the session gives, or a bus listening at the per-user socket, is left alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { withSession, waitFor } from './lib/client.js';

const line = /会话总线：未找到，改用 (\S+)，不自动启动/;

// A private bus daemon listening at <runtime folder>/bus, as a desktop session provides one.
async function startBus(s, t) {
  const socket = join(s.runtimeDir, 'bus');
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${socket}`], {
    stdio: 'ignore',
    env: { ...process.env, XDG_RUNTIME_DIR: s.runtimeDir },
  });
  t.after(() => daemon.kill());
  await waitFor('the bus socket', () => existsSync(socket));
}

const cases = [
  { name: 'no address and no bus: the per-user socket is named', address: null, want: (s) => `unix:path=${join(s.runtimeDir, 'bus')}` },
  { name: 'an address given: left alone', address: 'unix:path=/nonexistent/tamsel-given-bus', want: () => null },
  { name: 'no address but a bus at the per-user socket: left alone', address: null, bus: true, want: () => null },
];

for (const c of cases) {
  test(`session bus, ${c.name}`, { skip: c.bus && !existsSync('/usr/bin/dbus-daemon') && 'dbus-daemon is not installed' }, async (t) => {
    await withSession(t, async (s) => {
      if (c.bus) await startBus(s, t);
      const client = await s.launch({ env: { DBUS_SESSION_BUS_ADDRESS: c.address } });
      await waitFor('the start-up to finish', () => s.logText().includes('托盘：'));
      assert.equal(await client.page.evaluate(() => typeof window.tamsel.call), 'function', 'the page is up');
      const want = c.want(s);
      const hit = line.exec(s.logText());
      assert.equal(hit ? hit[1] : null, want);
    });
  });
}
