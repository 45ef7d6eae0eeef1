// The downloads view in the real window: installs from a loopback package server, one finishing, one
// cancelled while it downloads and one the client refuses at once, the order and wording of their
// rows, and clearing them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSession, waitFor } from './lib/client.js';
import { catalogTool, makePackage, seedCatalog, startPackageServer } from './lib/fixtures.js';
import { clickText, nav, texts, waitForText } from './lib/page.js';

const rowsOf = (page) =>
  page.$$eval('.dl-row', (rows) =>
    rows.map((r) => ({
      id: r.dataset.tool,
      phase: r.dataset.phase,
      title: r.querySelector('.dl-title').textContent.trim(),
      pill: r.querySelector('.dl-pill.phase').textContent.trim(),
      text: r.querySelector('.dl-text').textContent.trim(),
      track: r.querySelector('.dl-track').className.replace(/\s*data-v-\S+/g, ''),
      buttons: [...r.querySelectorAll('.dl-actions button')].map((b) => b.getAttribute('aria-label')),
    })),
  );

test('the downloads view shows a finished and a cancelled install and clears them', async (t) => {
  const quickPkg = makePackage();
  // About 6 MiB at 128 KiB/s: the download runs for most of a minute, long enough to look at and
  // cancel on a loaded machine.
  const slowPkg = makePackage({ filler: 6 << 20 });
  const fast = await startPackageServer({ '/quick.zip': quickPkg.bytes });
  const paced = await startPackageServer({ '/slow.zip': slowPkg.bytes }, { rate: 128 << 10 });
  t.after(() => Promise.all([fast.close(), paced.close()]));

  await withSession(t, async (s) => {
    seedCatalog(s, [
      catalogTool({
        ID: 'quick',
        Name: '快装工具',
        Version: '1.0.0',
        Pkg: { URL: fast.url('/quick.zip'), Size: quickPkg.size, SHA256: quickPkg.sha256, Archive: 'zip', StripRoot: false },
      }),
      catalogTool({
        ID: 'slow',
        Name: '慢装工具',
        Version: '2.1.0',
        IconColor: 'purple',
        Pkg: { URL: paced.url('/slow.zip'), Size: slowPkg.size, SHA256: slowPkg.sha256, Archive: 'zip', StripRoot: false },
      }),
      // No checksum: the client refuses the install before anything starts, so the queued record
      // stays as the page made it.
      catalogTool({
        ID: 'nohash',
        Name: '无校验工具',
        Pkg: { URL: fast.url('/quick.zip'), Size: 0, SHA256: '', Archive: 'zip', StripRoot: false },
      }),
    ]);
    const { page } = await s.launch();

    await waitFor('the tool cards', async () => (await texts(page, '.card')).length === 3);
    await nav(page, '下载管理');
    await waitForText(page, '.downloads-view', '暂无下载任务');
    assert.deepEqual(await texts(page, '.dl-empty p'), ['暂无下载任务', '回到「全部工具」，点击卡片上的「获取」即可开始下载安装。']);

    await nav(page, '全部工具');
    await clickText(page, 'button', '获取', '.card[data-tool="slow"]');
    await clickText(page, 'button', '获取', '.card[data-tool="quick"]');
    await clickText(page, 'button', '获取', '.card[data-tool="nohash"]');
    await nav(page, '下载管理');

    // The quick one finishes while the slow one is still downloading: unfinished rows come first.
    const during = await waitFor('one installed, one downloading and one queued task', async () => {
      const rows = await rowsOf(page);
      const phases = rows.map((r) => r.phase).join();
      // The first report may carry no byte count yet ("—"): wait for one that does.
      return phases === 'downloading,queue,installed' && /^[\d.]+ (B|KB|MB) \//.test(rows[0].text) && rows;
    });
    assert.equal(during[0].id, 'slow');
    assert.equal(during[0].title, '慢装工具 v2.1.0');
    assert.equal(during[0].pill, '下载中');
    assert.match(during[0].text, /^[\d.]+ (B|KB|MB) \/ 6\.0 MB · /);
    assert.equal(during[0].track, 'dl-track brand');
    assert.deepEqual(during[0].buttons, ['取消']);
    assert.deepEqual(during[1], {
      id: 'nohash',
      phase: 'queue',
      title: '无校验工具 v1.0.0',
      pill: '排队中',
      text: '排队中，前面的任务完成后会自动开始…',
      track: 'dl-track brand',
      buttons: ['取消'],
    });
    assert.deepEqual(during[2], {
      id: 'quick',
      phase: 'installed',
      title: '快装工具 v1.0.0',
      pill: '安装完成',
      text: '安装完成，可以打开使用',
      track: 'dl-track ok',
      buttons: ['打开目录'],
    });
    assert.match((await texts(page, '.downloads-view .page-head-note'))[0], /^进行中 1 个 · 最多同时 2 个任务，其余自动排队$/);

    // Cancelled by the page alone: the record reads as cancelled whatever its message.
    await clickText(page, 'button', '', '.dl-row[data-tool="nohash"] .dl-actions');
    const cancelled = await waitFor('the cancelled queued task', async () => {
      const rows = await rowsOf(page);
      return rows.map((r) => r.phase).join() === 'downloading,installed,canceled' && rows;
    });
    assert.deepEqual(
      [cancelled[2].pill, cancelled[2].text, cancelled[2].track, cancelled[2].buttons],
      ['已取消', '已取消下载', 'dl-track brand', []],
    );

    // A running download that is cancelled reads as cancelled, also once the client has stopped it
    // and closed the install with its own report (phase "error", message "已取消"): no failure.
    // The test listens after the page did, so a report it has heard the page has handled.
    await page.evaluate(() => {
      window.__closing = [];
      window.tamsel.on('tool:progress', (p) => p?.toolId === 'slow' && p.phase === 'error' && window.__closing.push(p.message));
    });
    await clickText(page, 'button', '', '.dl-row[data-tool="slow"] .dl-actions');
    assert.deepEqual(await waitFor('the closing report', () => page.evaluate(() => window.__closing.length && window.__closing), { timeout: 30000 }), ['已取消']);
    const after = await rowsOf(page);
    // All finished now, so the tool list's order holds again.
    assert.deepEqual(
      after.map((r) => [r.id, r.pill, r.text, r.buttons.length]),
      [
        ['quick', '安装完成', '安装完成，可以打开使用', 1],
        ['slow', '已取消', '已取消下载', 0],
        ['nohash', '已取消', '已取消下载', 0],
      ],
    );
    assert.equal(await page.$('.toast.err'), null);
    assert.match((await texts(page, '.downloads-view .page-head-note'))[0], /^进行中 0 个/);

    await clickText(page, 'button', '清空已完成');
    await waitForText(page, '.downloads-view', '暂无下载任务');
    assert.equal((await rowsOf(page)).length, 0);
  });
});
