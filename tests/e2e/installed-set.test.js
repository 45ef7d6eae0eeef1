// Export and import of the installed tools from the settings view, in the real window: the file the
// view writes brings the same tools into an empty data folder against the same catalog server, the
// outcome is shown under the buttons, importing twice changes nothing, and a file of another format
// version is refused in the user's language. The test build answers the file dialogs from a file
// (TAMSEL_TEST_FOLDER_DIALOG, as for the data-folder move).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withSession, waitFor } from './lib/client.js';
import { catalogTool, makePackage, seedCatalog, startPackageServer } from './lib/fixtures.js';
import { clickText, nav, texts, waitForText } from './lib/page.js';

const call = (page, name, ...args) => page.evaluate((n, a) => window.tamsel.call(n, ...a), name, args);
const installedSet = async (page) =>
  (await call(page, 'GetTools')).filter((x) => x.Installed).map((x) => `${x.ID}@${x.InstalledVersion}${x.Held ? ' held' : ''}`).sort();
const note = async (page) => (await texts(page, '.settings-view .transfer-note'))[0] ?? '';
const buttonsBack = (page) =>
  waitFor('the export and import buttons back', () =>
    page.$$eval('.settings-view .transfer button', (bs) => bs.length === 2 && bs.every((b) => !b.disabled)),
  );

test('export from the settings view, import on an empty data folder: the same tools; twice changes nothing; another version refused', async (t) => {
  const pkg = makePackage();
  const server = await startPackageServer({ '/alpha.zip': pkg.bytes, '/beta.zip': pkg.bytes, '/gamma.zip': pkg.bytes });
  t.after(() => server.close());
  const tool = (ID, Version) =>
    catalogTool({ ID, Name: ID, Version, Pkg: { URL: server.url(`/${ID}.zip`), Size: pkg.size, SHA256: pkg.sha256, Archive: 'zip', StripRoot: false } });
  const tools = [tool('alpha', '1.0.0'), tool('beta', '2.1.0'), tool('gamma', '3.0.0')];
  const file = join(process.env.TMPDIR || '/tmp', `tamsel-e2e-set-${process.pid}.json`);
  t.after(() => rmSync(file, { force: true }));
  let exportedSet;

  await withSession(t, async (a) => {
    seedCatalog(a, tools);
    const answer = join(a.root, 'dialog-answer');
    const { page } = await a.launch({ env: { TAMSEL_TEST_FOLDER_DIALOG: answer } });
    for (const id of ['alpha', 'beta']) await call(page, 'InstallTool', id);
    await waitFor('two installs', async () => (await installedSet(page)).length === 2, { timeout: 60000 });
    await call(page, 'SetUpdateHold', 'beta', true);
    exportedSet = await installedSet(page);
    assert.deepEqual(exportedSet, ['alpha@1.0.0', 'beta@2.1.0 held']);

    await nav(page, '设置');
    await waitForText(page, '.settings-view', '已安装工具');
    // A cancelled save dialog writes nothing and says nothing.
    await clickText(page, '.settings-view .transfer button', '导出已安装工具');
    await buttonsBack(page);
    assert.equal(await note(page), '');
    writeFileSync(answer, file + '\n');
    await clickText(page, '.settings-view .transfer button', '导出已安装工具');
    await waitForText(page, '.settings-view .transfer-note', `已导出 2 个工具到 ${file}`);
    assert.deepEqual(readFileSync(`${answer}.asked`, 'utf8').split('\n').filter(Boolean), ['导出已安装工具', '导出已安装工具']);
    // The command line's file, to the letter.
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), {
      format: 'tamsel-installed',
      version: 1,
      tools: [{ id: 'alpha', version: '1.0.0' }, { id: 'beta', version: '2.1.0', hold: true }],
    });
  });

  await withSession(t, async (b) => {
    seedCatalog(b, tools);
    const answer = join(b.root, 'dialog-answer');
    writeFileSync(answer, file + '\n');
    const { page } = await b.launch({ env: { TAMSEL_TEST_FOLDER_DIALOG: answer } });
    assert.deepEqual(await installedSet(page), []);
    await nav(page, '设置');
    await waitForText(page, '.settings-view', '已安装工具');

    await clickText(page, '.settings-view .transfer button', '导入…');
    await waitForText(page, '.settings-view .transfer-note', '导入完成', 'the import to end');
    assert.equal(await note(page), '导入完成：已安装 2 个，跳过 0 个（已存在），暂停自动更新 1 个');
    assert.deepEqual(await page.$$eval('.settings-view .transfer-note', (n) => n.map((x) => x.className)), ['transfer-note ok']);
    assert.deepEqual(await installedSet(page), exportedSet);

    await buttonsBack(page);
    await clickText(page, '.settings-view .transfer button', '导入…');
    await waitForText(page, '.settings-view .transfer-note', '跳过 2 个', 'the second import to end');
    assert.equal(await note(page), '导入完成：已安装 0 个，跳过 2 个（已存在），暂停自动更新 1 个');
    assert.deepEqual(await installedSet(page), exportedSet);

    // Another format version: refused with the client's reason, nothing changes; in English when chosen.
    const newer = join(b.root, 'newer.json');
    writeFileSync(newer, JSON.stringify({ ...JSON.parse(readFileSync(file, 'utf8')), version: 2, tools: [{ id: 'gamma', version: '3.0.0' }] }));
    writeFileSync(answer, newer + '\n');
    await buttonsBack(page);
    await clickText(page, '.settings-view .transfer button', '导入…');
    await waitForText(page, '.settings-view .transfer-note', '导入失败');
    assert.equal(await note(page), '导入失败：导出文件的格式版本不受支持：2（此客户端支持 1）');
    assert.deepEqual(await page.$$eval('.settings-view .transfer-note', (n) => n.map((x) => x.className)), ['transfer-note err']);

    await clickText(page, '.settings-view [role="radio"]', 'English');
    await waitForText(page, '.settings-view h3', 'Installed tools');
    await buttonsBack(page);
    await clickText(page, '.settings-view .transfer button', 'Import…');
    await waitForText(page, '.settings-view .transfer-note', 'Import failed');
    assert.equal(await note(page), 'Import failed: The export file has format version 2, which this client cannot read (it reads 1)');
    assert.deepEqual(await installedSet(page), exportedSet);
  });
});
