// One client per user: a second start hands over to the first and ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor, sleep } from './lib/client.js';

async function secondStartEnds(s) {
  const second = await s.launch({ devtools: false });
  const code = await Promise.race([second.exit, new Promise((r) => setTimeout(() => r('still running'), 15000))]);
  assert.equal(code, 0, `second client: ${second.stderr}`);
}

test('a second start ends at once and brings the first window forward', async (t) => {
  await withSession(t, async (s) => {
    const first = await s.launch();
    await secondStartEnds(s);
    await waitFor('the activation to reach the first client', () => s.logText().includes('收到外部显示请求，恢复主窗口'));
    assert.equal(first.child.exitCode, null, 'the first client keeps running');
    assert.equal(s.windowState(), 'viewable');
    // Still the same, working page.
    assert.equal((await first.page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);
  });
});

test('with a notification area, a second start shows the hidden window and the page hears of it', async (t) => {
  await withSession(t, async (s) => {
    await s.startTrayHost();
    const { page } = await s.launch();
    await waitFor('the tray', () => s.logText().includes('托盘：已就绪'));

    // Two subscriptions, one taken back: only the other one hears the event.
    await page.evaluate(() => {
      window.__heard = { kept: [], dropped: [] };
      window.tamsel.on('tool:changed', (p) => window.__heard.kept.push(p));
      const off = window.tamsel.on('tool:changed', (p) => window.__heard.dropped.push(p));
      off();
    });
    await page.evaluate(() => window.tamsel.call('MinimizeToTray'));
    await waitFor('the window to hide', () => s.windowState() === 'unmapped');

    await secondStartEnds(s);
    await waitFor('the window to come back', () => s.windowState() === 'viewable');
    assert.match(s.logText(), /托盘：收到外部显示请求，恢复主窗口/);
    const heard = await waitFor('the event', () =>
      page.evaluate(() => (window.__heard.kept.length ? window.__heard : null)),
    );
    assert.deepEqual(heard, { kept: [null], dropped: [] });
  });
});

test('a client started by our own restart waits for the old one and then runs as the instance', async (t) => {
  await withSession(t, async (s) => {
    const old = await s.launch();
    // Marked as a restart: it must not activate the old client but wait for its lock.
    const pending = s.launch({ env: { TAMSEL_RESTARTED: '1' } });
    await sleep(1000);
    old.page.evaluate(() => window.tamsel.call('QuitApp')).catch(() => {});
    assert.equal(await old.exit, 0);
    const fresh = await pending;
    assert.equal((await fresh.page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);
    assert.ok(!s.logText().includes('收到外部显示请求'), 'the old client was asked to show itself');

    // The new client answers later starts: the old one's shut-down left its socket alone.
    await secondStartEnds(s);
    await waitFor('the activation to reach the new client', () => s.logText().includes('收到外部显示请求，恢复主窗口'));
    assert.equal(fresh.child.exitCode, null);
  });
});
