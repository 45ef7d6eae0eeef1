// Termination signals end the client through its own quit: the shut-down hook runs and logs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, openSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { join } from 'node:path';
import { withSession, waitFor, sleep } from './lib/client.js';
import { catalogTool, seedCatalog } from './lib/fixtures.js';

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

// A shut-down held up by work that cannot be interrupted: the package is a local named pipe whose
// writer sent a few bytes and went quiet, so the copy into the cache blocks in a read, and the
// shut-down waits for that install task. One signal ends the process only through the quit timer
// (1.5 s, logged); a second one ends it at once.
for (const second of [false, true]) {
  test(`a shut-down held up by an install ${second ? 'ends at once on a second signal' : 'ends by the quit timer'}`, async (t) => {
    await withSession(t, async (s) => {
      const fifo = join(s.root, 'held.zip');
      execFileSync('mkfifo', [fifo]);
      seedCatalog(s, [
        catalogTool({
          ID: 'held',
          Name: '卡住的工具',
          Pkg: { URL: fifo, Size: 0, SHA256: '00'.repeat(32), Archive: 'zip', StripRoot: false },
        }),
      ]);
      const client = await s.launch();
      await waitFor('the start-up to finish', () => s.logText().includes('托盘：'));
      await client.page.evaluate(() => window.tamsel.call('InstallTool', 'held'));
      // The reader opens the pipe first; then a few bytes arrive and nothing more.
      const opening = open(fifo, 'w');
      const writer = await Promise.race([
        opening,
        sleep(20000).then(() => {
          // Our own reader releases the pending open, so that nothing stays blocked.
          closeSync(openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK));
          throw new Error(`the client never opened the package pipe: ${s.logText()}`);
        }),
      ]);
      t.after(() => writer.close().catch(() => {}));
      await writer.write(Buffer.from('PK'));
      await waitFor('the copy to begin', () => existsSync(join(s.dataDir, 'cache', 'held.zip.part')));

      const t0 = Date.now();
      client.child.kill('SIGTERM');
      await sleep(300);
      assert.equal(client.child.exitCode, null, 'the first signal waits for the install task');
      let t1 = t0;
      if (second) {
        t1 = Date.now();
        client.child.kill('SIGTERM');
      }
      const code = await Promise.race([client.exit, sleep(15000).then(() => 'still running')]);
      const ended = Date.now();
      assert.equal(code, 0, 'a normal exit, not death by the signal');
      if (second) {
        // The quit timer would end it about 1200 ms after the second signal.
        assert.ok(ended - t1 < 800, `ended ${ended - t1} ms after the second signal`);
        assert.doesNotMatch(s.logText(), /退出超时，强制结束进程/);
      } else {
        assert.ok(ended - t0 >= 1400, `ended ${ended - t0} ms after the signal, before the quit timer`);
        assert.match(s.logText(), /退出超时，强制结束进程/);
      }
    });
  });
}
