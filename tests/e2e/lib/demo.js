// The demo's pieces for the end-to-end tests, as scripts/run puts them together: the demo server
// on a free loopback port serving the demo catalog built from the repository, signed with the
// demo's catalog key, and a data folder whose settings and catalog point at it.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, waitFor } from './client.js';

// The build that holds the demo server and the demo catalog: TAMSEL_DEMO_BUILD, else the dev build
// (the targets are built there when missing).
export function demoBuild() {
  const dir = process.env.TAMSEL_DEMO_BUILD || join(repoRoot, 'build/dev');
  const b = {
    server: join(dir, 'tools/demo-server/demo-server'),
    packages: join(dir, 'demo/packages'),
    catalog: join(dir, 'demo/catalog.json'),
    next: join(dir, 'demo/catalog-next.json'),
  };
  if (!existsSync(b.server) || !existsSync(b.catalog) || !existsSync(b.next)) {
    execFileSync('cmake', ['--build', dir, '--target', 'demo-server', 'demo'], { cwd: repoRoot, stdio: 'inherit' });
  }
  return b;
}

// The demo's catalog key pair: the private half signs what the demo server serves; a client
// started with TAMSEL_TEST_CATALOG_KEYS set to the public half (builds with tests read it) trusts
// it, as scripts/run's client is built to.
export const demoCatalogKeyFile = join(repoRoot, 'tools/demo/demo-catalog-key.pem');
export const demoCatalogKey = () => readFileSync(join(repoRoot, 'tools/demo/demo-catalog-key.pub'), 'utf8').trim();

// Starts the demo server for a session; the session stops it with its other helpers.
export async function startDemoServer(session) {
  const b = demoBuild();
  const portFile = join(session.root, 'demo-port');
  const child = spawn(
    b.server,
    ['--packages', b.packages, '--catalog', b.catalog, '--next-catalog', b.next, '--sign-key', demoCatalogKeyFile,
      '--port-file', portFile],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  session.helpers.push(child);
  const port = await waitFor('the demo server', () => {
    if (child.exitCode !== null) throw new Error(`demo server ended (${child.exitCode}): ${stderr}`);
    return existsSync(portFile) && readFileSync(portFile, 'utf8').trim();
  });
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    url: `${origin}/catalog.json`,
    async switchTo(which) {
      const res = await fetch(`${origin}/demo/${which}`, { method: 'POST', body: '' });
      if (!res.ok) throw new Error(`switching to the ${which} catalog: HTTP ${res.status}`);
    },
  };
}

// Settings pointing at the server, and the served catalog as the data folder's catalog file.
export async function prepareDemoData(session, server, settings = {}) {
  session.writeConfig({ catalogUrl: server.url, ...settings });
  const res = await fetch(server.url);
  if (!res.ok) throw new Error(`fetching the demo catalog: HTTP ${res.status}`);
  writeFileSync(join(session.dataDir, 'catalog.json'), await res.text());
}
