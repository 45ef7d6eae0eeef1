// Following the remote catalog in the real window: a loopback catalog server, the start-up sync and
// the periodic check, seen from the page through its events and its tool list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor } from './lib/client.js';
import { startCatalogServer } from './lib/fixtures.js';

function tool(id, version) {
  return {
    ID: id,
    Name: `工具 ${id}`,
    Version: version,
    Category: 'file',
    Pkg: { URL: `http://127.0.0.1:1/${id}.zip`, SHA256: 'ab' },
    Launch: { Entry: `${id}.exe` },
  };
}

test('the page hears the start-up sync and the periodic check, and its tool list follows the remote', async (t) => {
  const remote = await startCatalogServer();
  try {
    await withSession(t, async (s) => {
      remote.setDocument({ Tools: [tool('alpha', '1.0.0'), tool('beta', '1.0.0')] });
      s.writeConfig({ catalogUrl: remote.url, syncOnStart: true, autoSyncSec: 10, disableAutoSync: false });
      const { page } = await s.launch();
      await page.evaluate(() => {
        window.__events = [];
        for (const name of ['catalog:synced', 'catalog:updated', 'tool:changed'])
          window.tamsel.on(name, (payload) => window.__events.push({ name, payload }));
      });
      remote.open();

      const synced = await waitFor('catalog:synced', () =>
        page.evaluate(() => window.__events.find((e) => e.name === 'catalog:synced')),
      );
      assert.deepEqual(synced.payload, { ok: true, message: '', count: 2 });
      const ids = async () => (await page.evaluate(() => window.tamsel.call('GetTools'))).map((v) => v.ID);
      assert.deepEqual(await ids(), ['alpha', 'beta']);
      assert.match(remote.requests[0], /^\/catalog\.json\?t=\d+$/);

      // The maker publishes a new version and a new tool; the next timer check applies it.
      remote.setDocument({ Tools: [tool('alpha', '1.1.0'), tool('beta', '1.0.0'), tool('gamma', '0.1.0')] });
      const updated = await waitFor(
        'catalog:updated',
        () => page.evaluate(() => window.__events.find((e) => e.name === 'catalog:updated')),
        { timeout: 40000 },
      );
      assert.deepEqual(updated.payload, { ok: true, message: '工具内容已更新', count: 3 });
      assert.deepEqual(await ids(), ['alpha', 'beta', 'gamma']);
      const alpha = (await page.evaluate(() => window.tamsel.call('GetTools'))).find((v) => v.ID === 'alpha');
      assert.equal(alpha.Version, '1.1.0');
      assert.match(s.logText(), /内容自动同步已开启，每 10 秒回源检查一次/);
    });
  } finally {
    await remote.close();
  }
});
