// A real HTTP proxy on loopback for the end-to-end tests: Debian's tinyproxy with its own
// configuration, log and port in the session's folder (scripts/bootstrap installs it). Requests it
// passed on are counted from its log; the origin sees its "Via" header.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join } from 'node:path';
import { waitFor } from './client.js';

const freePort = () =>
  new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });

const accepts = (port) =>
  new Promise((r) => {
    const sock = connect(port, '127.0.0.1');
    sock.once('connect', () => (sock.destroy(), r(true)));
    sock.once('error', () => r(false));
  });

export async function startTinyProxy(session, { user = '', password = '' } = {}) {
  const port = await freePort();
  const log = join(session.root, `tinyproxy-${port}.log`);
  const conf = join(session.root, `tinyproxy-${port}.conf`);
  writeFileSync(log, '');
  writeFileSync(
    conf,
    [`Port ${port}`, 'Listen 127.0.0.1', 'Timeout 30', 'MaxClients 50', 'LogLevel Info', `LogFile "${log}"`,
      ...(user ? [`BasicAuth ${user} ${password}`] : [])].join('\n') + '\n',
  );
  // -d keeps it in the foreground, so the session ends it with its other helpers.
  const child = spawn('tinyproxy', ['-d', '-c', conf], { stdio: 'ignore' });
  session.helpers.push(child);
  await waitFor(`tinyproxy on ${port}`, async () => {
    if (child.exitCode !== null) throw new Error(`tinyproxy ended with ${child.exitCode}`);
    return accepts(port);
  }, { timeout: 5000 });
  const logText = () => (existsSync(log) ? readFileSync(log, 'utf8') : '');
  const count = (needle) => logText().split('\n').filter((l) => l.includes(needle)).length;
  return {
    port,
    address: `http://127.0.0.1:${port}`,
    logText,
    requests: () => count(']: Request (file descriptor'),
    forwarded: () => count(']: opensock: opening connection to'),
  };
}

// Serves one catalog document and records each request: its address, the Via header a proxy adds
// (empty when it came direct) and its time.
export async function startViaCountingCatalog(doc) {
  const requests = [];
  const { createServer: createHttpServer } = await import('node:http');
  const server = createHttpServer((req, res) => {
    requests.push({ url: req.url, via: String(req.headers.via ?? ''), at: Date.now() });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(doc));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/catalog.json`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}
