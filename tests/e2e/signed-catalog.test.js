// A signed catalog in the real window. The client trusts the demo's catalog key and reads the demo
// server through a relay on loopback: passed through, the demo's signed documents apply; a tampered
// copy served in their place (one byte changed, the demo's own signature beside it) is refused and
// the page says so; and once the newer document was taken, the older one is refused as rolled back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withSession, waitFor, clientBinary } from './lib/client.js';
import { startDemoServer, demoCatalogKey } from './lib/demo.js';
import { texts } from './lib/page.js';

// Forwards GETs to the demo server unchanged, or, when tampered, answers the document with one
// tool's version changed (always 200, so no kept validator hides it).
async function startRelay(origin) {
  const relay = { tampered: false, documents: 0 };
  const server = createServer(async (req, res) => {
    const headers = { ...req.headers };
    delete headers.host;
    if (relay.tampered && req.url.startsWith('/catalog.json?')) {
      delete headers['if-none-match'];
      delete headers['if-modified-since'];
      delete headers['accept-encoding'];
    }
    const upstream = await fetch(origin + req.url, { headers });
    const body = Buffer.from(await upstream.arrayBuffer());
    const out = {};
    for (const name of ['etag', 'last-modified', 'cache-control', 'content-type']) {
      const v = upstream.headers.get(name);
      if (v) out[name] = v;
    }
    if (relay.tampered && req.url.startsWith('/catalog.json?')) {
      const changed = body.toString('utf8').replace('"Version": "1.0.0"', '"Version": "1.0.9"');
      relay.documents++;
      res.writeHead(200, { 'content-type': 'application/json', etag: '"tampered"' });
      res.end(changed);
      return;
    }
    // fetch() has undone any content coding already.
    res.writeHead(upstream.status, out);
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  relay.url = `http://127.0.0.1:${server.address().port}/catalog.json`;
  relay.close = () => new Promise((r) => server.close(r));
  return relay;
}

test('a signed catalog applies; a tampered copy and an older signed catalog are refused with a notice', async (t) => {
  await withSession(t, async (s) => {
    const demo = await startDemoServer(s);
    const relay = await startRelay(demo.origin);
    try {
      // The local catalog starts empty, so the start-up sync's application is plain to see.
      writeFileSync(join(s.dataDir, 'catalog.json'), JSON.stringify({ Version: 1, Tools: [] }));
      // The timer's checks (every 10 s, the shortest interval) are the ones whose refusals only
      // the notice reports; the page's own check would also show its error.
      s.writeConfig({ catalogUrl: relay.url, syncOnStart: true, disableAutoSync: false, autoSyncSec: 10 });
      // The next catalog also offers a client update, which replaces the file the client runs
      // from: that is a copy, never the build's output.
      mkdirSync(join(s.root, 'bin'));
      const exe = join(s.root, 'bin', 'tamsel');
      copyFileSync(clientBinary(), exe);
      chmodSync(exe, 0o755);
      const { page } = await s.launch({ env: { TAMSEL_TEST_CATALOG_KEYS: demoCatalogKey() }, bin: exe });
      const call = (name, ...args) => page.evaluate((n, a) => window.tamsel.call(n, ...a), name, args);
      const version = async (id) => (await call('GetTools')).find((v) => v.ID === id)?.Version;
      const versions = async () => Object.fromEntries((await call('GetTools')).map((v) => [v.ID, v.Version]));

      await waitFor('the signed demo catalog', async () => (await version('focus-timer')) === '1.0.0');
      assert.deepEqual((await call('GetTools')).map((v) => v.ID).sort(), ['desk-clock', 'focus-timer', 'quick-notes', 'sysinfo']);
      assert.doesNotMatch(s.logText(), /拒绝工具内容/);

      const notice = (text) =>
        waitFor(`the notice "${text}"`, async () => (await texts(page, '.toast.err')).includes(text), { timeout: 30000 });

      const before = await versions();
      relay.tampered = true;
      await notice('工具内容签名无效，已拒绝更新');
      assert.ok(relay.documents >= 1);
      assert.deepEqual(await versions(), before, 'nothing of the tampered copy is taken');
      assert.match(s.logText(), /拒绝工具内容 \S+：签名与 1 个受信任的公钥都不符/);

      relay.tampered = false;
      await demo.switchTo('next');
      await waitFor('the newer signed catalog', async () => (await version('focus-timer')) === '1.1.0', { timeout: 30000 });

      await demo.switchTo('first');
      await notice('工具内容比已接受的旧，可能被回退，已拒绝更新');
      assert.equal(await version('focus-timer'), '1.1.0', 'the older catalog is not taken');
      assert.match(s.logText(), /拒绝工具内容 \S+：序号 \d+ 小于已接受的 \d+/);
    } finally {
      await relay.close();
    }
  });
});
