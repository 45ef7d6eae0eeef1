// Closing the window: to the notification area or out, depending on the setting and the tray.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor, windowTitle, sleep } from './lib/client.js';

const fallbackLine = '托盘尚未就绪，关闭按钮按普通退出处理';

const endingCases = [
  { name: 'closeToTray on, no notification area', closeToTray: true, logsFallback: true },
  { name: 'closeToTray off', closeToTray: false, logsFallback: false },
];

for (const c of endingCases) {
  test(`closing the window ends the client: ${c.name}`, async (t) => {
    await withSession(t, async (s) => {
      s.writeConfig({ closeToTray: c.closeToTray });
      const client = await s.launch();
      await waitFor('the tray set-up to finish', () => s.logText().includes('托盘：'));
      assert.equal(s.x11('close', windowTitle).code, 0);
      const code = await Promise.race([client.exit, sleep(15000).then(() => 'still running')]);
      assert.equal(code, 0);
      const log = s.logText();
      assert.equal(log.includes(fallbackLine), c.logsFallback, log);
      assert.match(log, /退出，时间：\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/);
    });
  });
}

test('with closeToTray on and a notification area, closing hides the window; quitting ends the client', async (t) => {
  await withSession(t, async (s) => {
    await s.startTrayHost();
    s.writeConfig({ closeToTray: true });
    const client = await s.launch();
    await waitFor('the tray', () => s.logText().includes('托盘：已就绪'));

    assert.equal(s.x11('close', windowTitle).code, 0);
    await waitFor('the window to hide', () => s.windowState() === 'unmapped');
    await sleep(500);
    assert.equal(client.child.exitCode, null, 'the client keeps running');
    assert.match(s.logText(), /关闭按钮：已开启「关闭时缩到托盘」，缩到通知区不退出/);
    assert.match(s.logText(), /托盘：窗口已缩到通知区（隐藏后 visible=false）/);

    // Quit is not diverted to the tray although closeToTray is on.
    client.page.evaluate(() => window.tamsel.call('QuitApp')).catch(() => {});
    const code = await Promise.race([client.exit, sleep(15000).then(() => 'still running')]);
    assert.equal(code, 0);
  });
});
