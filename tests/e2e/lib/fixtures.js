// What the page tests feed the client: a catalog written into the session's data folder before the
// client starts, and packages served from 127.0.0.1 with Range support and an optional rate, built
// as real zip archives (bsdtar) around a start script.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const defaultCategories = [
  { ID: 'image', Name: '图片处理', Icon: 'image', Order: 1 },
  { ID: 'file', Name: '文件工具', Icon: 'file', Order: 2 },
  { ID: 'dev', Name: '开发工具', Icon: 'code', Order: 3 },
  { ID: 'text', Name: '文本处理', Icon: 'text', Order: 4 },
  { ID: 'net', Name: '网络工具', Icon: 'net', Order: 5 },
];

// A zip holding `run.sh` (executable; it stays alive until killed) and `filler` bytes of random data,
// so that a rate-limited transfer takes a while.
export function makePackage({ filler = 0 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tamsel-pkg-'));
  const src = join(dir, 'src');
  mkdirSync(src);
  writeFileSync(join(src, 'run.sh'), '#!/bin/sh\nexec sleep 600\n');
  chmodSync(join(src, 'run.sh'), 0o755);
  if (filler) writeFileSync(join(src, 'filler.bin'), randomBytes(filler));
  const zip = join(dir, 'pkg.zip');
  execFileSync('bsdtar', ['--format', 'zip', '-cf', zip, '-C', src, '.']);
  const bytes = readFileSync(zip);
  rmSync(dir, { recursive: true, force: true });
  return { bytes, sha256: createHash('sha256').update(bytes).digest('hex'), size: bytes.length };
}

// Serves path → bytes. `rate` (bytes per second) paces every body; Range requests get 206.
export async function startPackageServer(files, { rate = 0 } = {}) {
  const sockets = new Set();
  const server = createServer((req, res) => {
    const body = files[new URL(req.url, 'http://x').pathname];
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    let start = 0;
    let status = 200;
    const headers = { 'Content-Type': 'application/zip', 'Accept-Ranges': 'bytes' };
    const range = /^bytes=(\d+)-$/.exec(req.headers.range || '');
    if (range) {
      start = Number(range[1]);
      if (start >= body.length) {
        res.writeHead(416, { 'Content-Range': `bytes */${body.length}` }).end();
        return;
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${body.length - 1}/${body.length}`;
    }
    headers['Content-Length'] = String(body.length - start);
    res.writeHead(status, headers);
    if (!rate) {
      res.end(body.subarray(start));
      return;
    }
    const chunk = Math.max(1, Math.floor(rate / 10));
    let at = start;
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      const next = Math.min(body.length, at + chunk);
      res.write(body.subarray(at, next));
      at = next;
      if (at >= body.length) {
        clearInterval(timer);
        res.end();
      }
    }, 100);
    res.on('close', () => clearInterval(timer));
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    url: (path) => base + path,
    close: () =>
      new Promise((r) => {
        for (const s of sockets) s.destroy();
        server.close(() => r());
      }),
  };
}

// One catalog tool with the fields the page reads; `over` replaces any of them.
export function catalogTool(over = {}) {
  return {
    ID: 'tool',
    Name: 'Tool',
    Version: '1.0.0',
    Category: 'file',
    Desc: '',
    Tags: null,
    Icon: '',
    IconKind: 'box',
    IconColor: 'blue',
    Author: 'Tamsel',
    Homepage: '',
    Pkg: { URL: '', Size: 0, SHA256: '', Archive: 'zip', StripRoot: false },
    Launch: { Kind: 'app', Entry: 'run.sh', Args: null, WorkDir: '', RunAsAdmin: false, SingleInstance: false },
    Visible: null,
    ...over,
  };
}

// Writes catalog.json into the session's data folder and settings that keep the client from
// reaching any catalog server.
export function seedCatalog(session, tools, { categories = defaultCategories, config = {} } = {}) {
  writeFileSync(
    join(session.dataDir, 'catalog.json'),
    JSON.stringify({ Version: 1, UpdatedAt: '2026-01-01T00:00:00Z', Categories: categories, Tools: tools, Release: null }, null, 2),
  );
  session.writeConfig({ catalogUrl: 'http://127.0.0.1:9/catalog.json', syncOnStart: false, disableAutoSync: true, ...config });
}

// Serves one catalog document (replaced with setDocument) and records the paths asked for; answers
// wait until the test opens the gate, so that the page is listening before the client's start-up
// sync or update check can answer.
export async function startCatalogServer(doc = { Tools: [] }) {
  let open;
  const gate = new Promise((r) => (open = r));
  const requests = [];
  const server = createServer(async (req, res) => {
    requests.push(req.url);
    await gate;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(doc));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/catalog.json`,
    requests,
    open,
    setDocument: (d) => (doc = d),
    close: () => new Promise((r) => server.close(r)),
  };
}
