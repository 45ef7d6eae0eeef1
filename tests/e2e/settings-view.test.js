// The settings view in the real window: every panel and row, what the controls show for the stored
// settings, the blocking boxes of its one-off operations, and a switch that survives a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withSession, waitFor, sleep } from './lib/client.js';
import { seedCatalog } from './lib/fixtures.js';
import { answerDialogs, clickText, nav, texts, waitForText } from './lib/page.js';

const rowLabels = (page) =>
  page.$$eval('.settings-view .panel', (panels) =>
    panels.map((p) => [
      p.querySelector('h3').textContent.trim(),
      [...p.querySelectorAll('.row > .label')].map((l) => l.firstChild.textContent.trim()),
    ]),
  );
const switchState = (page, label) =>
  page.$eval(`.settings-view [role="switch"][aria-label="${label}"]`, (b) => b.getAttribute('aria-checked'));

const call = (page, name, ...args) => page.evaluate((n, a) => window.tamsel.call(n, ...a), name, args);

// Whether the running client offers an operation (it rejects unknown ones with "未知操作：<name>").
const offers = (page, name) =>
  page.evaluate((n) => window.tamsel.call(n).then(() => true, (e) => !String(e).startsWith('未知操作')), name);

test('the settings view shows every panel and reports its operations in blocking boxes', async (t) => {
  await withSession(t, async (s) => {
    // Nothing listens on the catalog address, so a catalog check fails whichever way it is made.
    seedCatalog(s, []);
    const { page } = await s.launch();
    const boxes = answerDialogs(s, page);
    await nav(page, '设置');
    await waitForText(page, '.settings-view', '通用设置');

    const panels = await rowLabels(page);
    assert.deepEqual(panels.map(([title]) => title), ['通用设置', '界面', '下载', '内容同步', '网络代理', '存储位置', '已安装工具', '客户端更新', '关于']);
    const rows = Object.fromEntries(panels);
    assert.deepEqual(rows['下载'], ['同时下载任务数', '限速（KB/s）', '失败自动重试', '保留缓存压缩包', '保留旧版本', '自动更新工具']);
    assert.deepEqual(rows['客户端更新'], ['当前版本', '更新状态']);
    assert.deepEqual(rows['已安装工具'], ['已安装工具']);
    assert.ok(rows['内容同步'].includes('立即同步'));
    assert.equal(await switchState(page, '交互动画'), 'true');
    assert.deepEqual(await texts(page, '.settings-view .upd-message'), ['尚未检查']);

    // Turning edge hiding on shows its delay row at once (the view follows its local copy).
    const hasDelay = () => page.$$eval('.settings-view .label', (ls) => ls.some((l) => l.textContent.startsWith('收起延迟')));
    const edgeBefore = await switchState(page, '贴边自动收起');
    assert.equal(await hasDelay(), edgeBefore === 'true');

    await clickText(page, '.settings-view button', '立即同步');
    await waitFor('the sync message', () => boxes.length >= 1);
    assert.match(boxes[0], /^alert: 同步失败：/);
    await waitFor('the sync button back', async () => (await texts(page, '.settings-view button')).includes('立即同步'));

    await clickText(page, '.settings-view button', '检查更新');
    await waitFor('the update check message', () => boxes.length >= 2);
    if (!(await offers(page, 'CheckAppUpdate'))) assert.equal(boxes[1], 'alert: 检查更新失败：未知操作：CheckAppUpdate');
    else assert.match(boxes[1], /^alert: /);
    await waitFor('the check button back', async () => (await texts(page, '.settings-view button')).includes('检查更新'));
    assert.ok(!boxes.some((b) => b.startsWith('key failed')), boxes.join('\n'));
  });
});

test('a settings switch persists across a restart', async (t) => {
  await withSession(t, async (s) => {
    seedCatalog(s, [], { config: { closeToTray: false, animations: true } });
    const first = await s.launch();
    let page = first.page;
    if (!(await offers(page, 'SaveConfig'))) {
      t.skip('this client does not offer SaveConfig yet');
      return;
    }
    await nav(page, '设置');
    await waitForText(page, '.settings-view', '通用设置');
    assert.equal(await switchState(page, '关闭时缩到右下角托盘'), 'false');
    await page.click('.settings-view [role="switch"][aria-label="关闭时缩到右下角托盘"]');
    await waitForText(page, '.toast', '设置已保存');
    assert.equal(await switchState(page, '关闭时缩到右下角托盘'), 'true');
    // The animation switch writes its own key and switches the page's animations off at once.
    await page.click('.settings-view [role="switch"][aria-label="交互动画"]');
    await waitFor('animations off', () => page.evaluate(() => document.documentElement.classList.contains('no-anim')));

    // From the keyboard: the theme group is one Tab stop, an arrow key chooses the next theme.
    await page.focus('.settings-view [role="radiogroup"][aria-label="主题"] [tabindex="0"]');
    await page.keyboard.press('ArrowRight');
    await waitFor('the light theme', () => page.evaluate(() => document.documentElement.dataset.theme === 'light'));

    // A number field sends what was typed; the field then shows what the client stored. An emptied
    // field sends 0, which the client ignores, so the stored value comes back.
    const field = '.settings-view input[aria-label="同时下载任务数"]';
    const fieldValue = () => page.$eval(field, (i) => i.value);
    await page.click(field, { clickCount: 3 });
    await page.keyboard.type('12');
    await page.keyboard.press('Enter');
    await waitFor('the stored concurrency', async () => (await call(page, 'GetConfig')).concurrency === 12);
    assert.equal(await fieldValue(), '12');
    await page.click(field, { clickCount: 3 });
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Tab');
    await waitFor('the stored value back in the field', async () => (await fieldValue()) === '12');

    // Quit the way the tray menu does, and start again on the same data folder.
    // The page goes away with the client, so the call may not come back.
    first.page.evaluate(() => window.tamsel.call('QuitApp')).catch(() => {});
    assert.equal(await first.exit, 0);
    first.browser.disconnect();
    ({ page } = await s.launch());
    await nav(page, '设置');
    await waitForText(page, '.settings-view', '通用设置');
    await waitFor('the stored switch', async () => (await switchState(page, '关闭时缩到右下角托盘')) === 'true');
    assert.equal(await switchState(page, '交互动画'), 'false');
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('no-anim')));
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  });
});

test('a save the client refuses shows its reason and the switch shows what is stored', async (t) => {
  await withSession(t, async (s) => {
    seedCatalog(s, [], { config: { autoStart: false } });
    // The start-at-login entry goes into <XDG_CONFIG_HOME>/autostart, which is a file here: the
    // registration fails.
    mkdirSync(join(s.root, 'config'), { recursive: true });
    writeFileSync(join(s.root, 'config', 'autostart'), 'not a folder');
    const { page } = await s.launch();
    if (!(await offers(page, 'SaveConfig'))) {
      t.skip('this client does not offer SaveConfig yet');
      return;
    }
    await nav(page, '设置');
    await waitForText(page, '.settings-view', '通用设置');
    assert.equal(await switchState(page, '开机自动启动'), 'false');
    await page.click('.settings-view [role="switch"][aria-label="开机自动启动"]');
    const toast = await waitFor('the failure toast', () =>
      page.$eval('.toast', (e) => ({ text: e.textContent.trim(), kind: e.className })).catch(() => null),
    );
    assert.match(toast.text, /^开机自动启动设置失败：\S/);
    assert.match(toast.kind, /\berr\b/);
    // The switch follows the stored settings, not the click.
    const stored = (await call(page, 'GetConfig')).autoStart === true;
    await waitFor('the switch to show the stored value', async () => (await switchState(page, '开机自动启动')) === String(stored));
    assert.ok(!existsSync(join(s.root, 'config', 'autostart', 'tamsel.desktop')));
  });
});

test('choosing English switches the page\'s own texts; texts from the client stay as sent', async (t) => {
  await withSession(t, async (s) => {
    // Nothing listens on the catalog address, so the sync below fails with the client's own text.
    seedCatalog(s, []);
    const first = await s.launch();
    let page = first.page;
    if (!(await offers(page, 'SaveConfig'))) {
      t.skip('this client does not offer SaveConfig yet');
      return;
    }
    const boxes = answerDialogs(s, page);
    await nav(page, '设置');
    await waitForText(page, '.settings-view', '通用设置');
    await clickText(page, '.settings-view [role="radio"]', 'English');
    await waitForText(page, '.settings-view h3', 'General');
    // The frame's own names change; the categories' names come from the catalog and stay.
    const navNames = await texts(page, '.nav-item .nav-name');
    assert.deepEqual([navNames[0], ...navNames.slice(-2)], ['All tools', 'Downloads', 'Settings']);
    assert.ok(navNames.includes('图片处理'), navNames.join());
    assert.equal(await switchState(page, 'Close to the tray'), 'false');

    // The web view's own boxes ask in English; the reason comes from the client and is left as it is.
    await clickText(page, '.settings-view button', 'Sync now');
    await waitFor('the sync message', () => boxes.length >= 1);
    assert.match(boxes[0], /^alert: Sync failed: \S/);
    assert.ok(!boxes[0].includes('同步失败'), boxes[0]);

    await nav(page, 'Downloads');
    await waitForText(page, '.downloads-view', 'No downloads');
    assert.deepEqual(await texts(page, '.downloads-view h2'), ['Downloads']);

    // The choice is a setting like any other: the next start is English from the first frame.
    first.page.evaluate(() => window.tamsel.call('QuitApp')).catch(() => {});
    assert.equal(await first.exit, 0);
    first.browser.disconnect();
    ({ page } = await s.launch());
    await waitForText(page, '.nav-item .nav-name', 'All tools');
    await nav(page, 'Settings');
    await waitForText(page, '.settings-view h3', 'General');
    // And back: the language choices are named in their own language either way.
    await clickText(page, '.settings-view [role="radio"]', '简体中文');
    await waitForText(page, '.settings-view h3', '通用设置');
  });
});

test('moving the data directory from the view: cancelled, declined, then done', async (t) => {
  await withSession(t, async (s) => {
    const bin = s.unpinDataDir();
    seedCatalog(s, []);
    // The test build answers the folder dialog from this file (a missing file is a cancel).
    const answer = join(s.root, 'folder-answer');
    const target = join(s.root, 'moved');
    const { page } = await s.launch({ bin, env: { TAMSEL_TEST_FOLDER_DIALOG: answer } });
    if (!(await offers(page, 'SetDataDir'))) {
      t.skip('this client does not offer SetDataDir yet');
      return;
    }
    const boxes = answerDialogs(s, page, { confirmWith: 'Escape' });
    await nav(page, '设置');
    await waitForText(page, '.settings-view', '存储位置');
    const shownDir = async () => (await texts(page, '.settings-view .path'))[0];
    const before = await shownDir();
    assert.equal(before, s.dataDir);
    const changeEnabled = () =>
      page.$$eval('.settings-view button', (bs) => bs.some((b) => b.textContent.trim() === '更改' && !b.disabled));

    // Cancelled dialog: nothing is asked or shown, and the button comes back.
    await clickText(page, '.settings-view button', '更改');
    await waitFor('the change button back', changeEnabled);
    await sleep(500);
    assert.deepEqual(boxes, []);

    // A folder is chosen but the question is declined: nothing moves.
    writeFileSync(answer, target + '\n');
    await clickText(page, '.settings-view button', '更改');
    await waitFor('the question', () => boxes.length === 1);
    assert.equal(boxes[0], `confirm: 将把当前数据（工具、缓存、数据）迁移到：\n${target}\n\n旧目录会保留为备份，迁移后无需重启。确认继续？`);
    await waitFor('the change button back', changeEnabled);
    assert.equal(await shownDir(), before);
    assert.ok(!existsSync(join(target, 'catalog.json')));

    // Confirmed: the data moves, the view says so, then shows the new folder.
    boxes.length = 0;
    page.removeAllListeners('dialog');
    const accepted = answerDialogs(s, page, { confirmWith: 'Return' });
    await clickText(page, '.settings-view button', '更改');
    await waitFor('the done message', () => accepted.length === 2);
    assert.equal(accepted[1], 'alert: 存储位置已更改，数据已迁移完成');
    await waitForText(page, '.toast', '存储位置已更新');
    await waitFor('the new folder shown', async () => (await shownDir()) === target);
    assert.ok(existsSync(join(target, 'catalog.json')));
  });
});
