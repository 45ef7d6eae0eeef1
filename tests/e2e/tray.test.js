// The minimise watcher: a minimised window goes to the notification area while minimizeTray is on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor, windowTitle, sleep } from './lib/client.js';

const cases = [
  { minimizeTray: true, line: '托盘：窗口已缩到通知区（隐藏后 visible=false）', hidden: true },
  { minimizeTray: false, line: '托盘：缩到托盘开关为关，最小化按系统默认处理', hidden: false },
];

for (const c of cases) {
  test(`minimising with minimizeTray ${c.minimizeTray ? 'on' : 'off'}`, async (t) => {
    await withSession(t, async (s) => {
      await s.startTrayHost();
      s.writeConfig({ minimizeTray: c.minimizeTray });
      const { page } = await s.launch();
      await waitFor('the watcher', () => s.logText().includes('托盘：开始监视窗口最小化'));
      assert.equal(s.x11('iconify', windowTitle).code, 0);
      await waitFor('the watcher to act', () => s.logText().includes(c.line), { timeout: 15000 });
      await sleep(600); // a moment longer: nothing else may happen
      const log = s.logText();
      assert.equal(log.includes('托盘：窗口已缩到通知区'), c.hidden, log);
      // The "switch is off" line is written once per stretch, not on every check.
      assert.ok(log.split('缩到托盘开关为关').length - 1 <= 1, log);

      // The page brings it back either way.
      await page.evaluate(() => window.tamsel.call('ShowMainWindow'));
      await waitFor('the window', () => s.windowState() === 'viewable');

      // Minimised again, it goes again (the watcher follows every minimise, not only the first).
      assert.equal(s.x11('iconify', windowTitle).code, 0);
      const hides = () => s.logText().split('托盘：窗口已缩到通知区').length - 1;
      if (c.hidden) await waitFor('the second hide', () => hides() === 2, { timeout: 15000 });
      else await sleep(600);
      assert.equal(hides(), c.hidden ? 2 : 0);
      assert.ok(s.logText().split('缩到托盘开关为关').length - 1 <= 1);
    });
  });
}
