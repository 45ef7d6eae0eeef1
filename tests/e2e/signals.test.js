// Termination signals end the client through its own quit: the shut-down hook runs and logs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor, sleep } from './lib/client.js';

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} quits the client cleanly`, async (t) => {
    await withSession(t, async (s) => {
      const client = await s.launch();
      await waitFor('the start-up to finish', () => s.logText().includes('托盘：'));
      client.child.kill(signal);
      const code = await Promise.race([client.exit, sleep(15000).then(() => 'still running')]);
      assert.equal(code, 0, 'a normal exit, not death by the signal');
      assert.match(s.logText(), /退出，时间：\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/);
    });
  });
}
