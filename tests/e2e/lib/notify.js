// A private session bus for one test and, on it, a stand-in for the desktop's notification service
// (notify-service.py) that records every Notify call and clicks like a user.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './client.js';

const here = dirname(fileURLToPath(import.meta.url));
// Debian's interpreter: python3-dbus and python3-gi are installed for it, not for any other python3.
const python = '/usr/bin/python3';
const missing = ['/usr/bin/dbus-daemon', python].find((f) => !existsSync(f));
/** The `skip` option of a test that needs them. */
export const busSkip = missing ? `${missing} is not installed (scripts/bootstrap)` : false;

// A session bus at <runtime folder>/bus, ended with the test; its address.
export async function startSessionBus(s, t) {
  const socket = join(s.runtimeDir, 'bus');
  const address = `unix:path=${socket}`;
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', `--address=${address}`], { stdio: 'ignore' });
  t.after(() => daemon.kill());
  await waitFor('the bus socket', () => existsSync(socket));
  return address;
}

// A session bus and the stand-in service on it.
export async function startNotificationService(s, t) {
  const address = await startSessionBus(s, t);
  const service = spawn(python, [join(here, 'notify-service.py')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  t.after(() => service.kill());
  const calls = [];
  let ready = false;
  let stderr = '';
  let rest = '';
  service.stdout.on('data', (d) => {
    rest += d.toString();
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const record = JSON.parse(line);
      if (record.ready) ready = true;
      else calls.push(record);
    }
  });
  service.stderr.on('data', (d) => (stderr += d));
  await waitFor('the notification service', () => {
    if (service.exitCode !== null) throw new Error(`notification service ended: ${stderr}`);
    return ready;
  });
  return {
    address,
    notified: () => calls.filter((c) => c.call === 'Notify'),
    click: (id) => service.stdin.write(`invoke ${id}\n`),
  };
}
