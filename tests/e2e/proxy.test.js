// The proxy setting in the real window: the settings view's proxy row, its "测试连接" outcome for a
// form not saved yet (credentials missing, then right), the save, and a catalog sync that then
// goes through a real proxy on loopback — with the password nowhere in config.json or app.log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep, withSession, waitFor } from './lib/client.js';
import { catalogTool, seedCatalog } from './lib/fixtures.js';
import { answerDialogs, clickText, nav, texts, waitForText } from './lib/page.js';
import { startTinyProxy, startViaCountingCatalog } from './lib/proxy.js';

const password = 'e2e-Pw-41x9';
const field = (label) => `.settings-view input[aria-label="${label}"]`;
const outcome = async (page) => (await texts(page, '.settings-view .proxy-outcome')).join('');

async function fill(page, label, value) {
  await page.click(field(label), { clickCount: 3 });
  await page.keyboard.press('Backspace');
  if (value) await page.type(field(label), value);
}

test('the proxy row tests an unsaved form, saves it, and the sync then goes through the proxy', async (t) => {
  await withSession(t, async (s) => {
    const proxy = await startTinyProxy(s, { user: 'alice', password });
    const catalog = await startViaCountingCatalog({ Version: 2, Tools: [catalogTool({
      ID: 'via-proxy',
      Name: '代理测试工具',
      Pkg: { URL: 'http://127.0.0.1:9/via-proxy.zip', Size: 10, SHA256: 'a'.repeat(64), Archive: 'zip', StripRoot: false },
    })] });
    t.after(() => catalog.close());
    // The client update's own checks would fetch the catalog too; only the view's requests count here.
    seedCatalog(s, [], { config: { catalogUrl: catalog.url, proxyMode: 'none', disableAppUpdate: true } });
    // The environment names the proxy too: with "none" the client must not use it.
    const { page } = await s.launch({ env: { http_proxy: proxy.address } });
    const boxes = answerDialogs(s, page);
    await nav(page, '设置');
    await waitForText(page, '.settings-view h3', '网络代理');

    // The test's own fetch asks for the address as configured; the checks add "?t=" to it.
    const tests = () => catalog.requests.filter((r) => r.url === '/catalog.json');
    const checks = (from = 0) => catalog.requests.slice(from).filter((r) => r.url.startsWith('/catalog.json?t='));
    const throughProxy = (r) => r.via.includes('tinyproxy');

    const chosenMode = () => texts(page, '.proxy-panel [role="radio"][aria-checked="true"]');
    assert.deepEqual(await chosenMode(), ['不使用']);
    assert.equal(await page.$(field('代理地址')), null);

    // Manual: the fields appear; a form without credentials is answered by the proxy with 407.
    await clickText(page, '.proxy-panel [role="radio"]', '手动设置');
    await page.waitForSelector(field('代理地址'));
    await fill(page, '代理地址', proxy.address);
    await waitForText(page, '.proxy-panel .password-note', '只保留到本次退出');
    // Saving another setting reloads the settings; the unsaved proxy form stays as typed.
    await page.click('.settings-view [role="switch"][aria-label="交互动画"]');
    await waitForText(page, '.toast', '设置已保存');
    assert.deepEqual(await chosenMode(), ['手动设置']);
    assert.equal(await page.$eval(field('代理地址'), (i) => i.value), proxy.address);
    await clickText(page, '.proxy-panel button', '测试连接');
    await waitFor('the first test outcome', async () => (await outcome(page)) !== '');
    assert.match(await outcome(page), /^连接失败：代理服务器 127\.0\.0\.1:\d+ 要求身份验证（407）/);
    assert.equal(tests().length, 0);

    await fill(page, '用户名', 'alice');
    await fill(page, '密码', password);
    await clickText(page, '.proxy-panel button', '测试连接');
    await waitFor('a successful test', async () => (await outcome(page)).startsWith('连接成功'));
    assert.equal(await outcome(page), `连接成功：经代理 127.0.0.1:${proxy.port}，HTTP 200`);
    assert.equal(tests().length, 1);
    assert.ok(throughProxy(tests()[0]));
    // A test saves nothing.
    const config = () => JSON.parse(readFileSync(join(s.dataDir, 'config.json'), 'utf8'));
    assert.equal(config().proxyMode, 'none');

    // While "none" is stored every check goes direct, whatever http_proxy says (the window's focus
    // checks the catalog too; checks within five seconds of the last are absorbed, so the button's
    // check waits that out).
    const lastCheckAt = () => Math.max(0, ...catalog.requests.map((r) => r.at));
    await sleep(Math.max(0, lastCheckAt() + 5500 - Date.now()));
    const beforeSync = catalog.requests.length;
    await clickText(page, '.settings-view button', '立即同步');
    await waitFor('the first sync box', () => boxes.length >= 1);
    assert.match(boxes[0], /^alert: 已(同步到最新内容|是最新内容)/);
    assert.ok(checks(beforeSync).length >= 1);
    assert.ok(checks().length >= 1 && !checks().some(throughProxy), JSON.stringify(catalog.requests));

    await clickText(page, '.proxy-panel button', '保存');
    await waitForText(page, '.toast', '设置已保存');
    const saved = catalog.requests.length;
    assert.deepEqual(
      { mode: config().proxyMode, address: config().proxyAddress, user: config().proxyUser },
      { mode: 'manual', address: proxy.address, user: 'alice' },
    );
    await waitFor('the saved-password hint', async () =>
      (await page.$eval(field('密码'), (i) => i.placeholder)) === '已保存（不显示）');
    await s.screenshot('settings-proxy-row');

    // The saved proxy takes the next request: the sync now goes through it.
    await sleep(Math.max(0, lastCheckAt() + 5500 - Date.now()));
    const forwarded = proxy.forwarded();
    const beforeSecond = catalog.requests.length;
    await clickText(page, '.settings-view button', '立即同步');
    await waitFor('the second sync box', () => boxes.length >= 2);
    assert.match(boxes[1], /^alert: 已(同步到最新内容|是最新内容)/);
    assert.ok(checks(beforeSecond).length >= 1);
    assert.ok(checks(saved).every(throughProxy), JSON.stringify(catalog.requests));
    assert.ok(proxy.forwarded() >= forwarded + 1);

    // A wrong address is refused with the client's text, and nothing changes.
    await fill(page, '代理地址', 'proxy.corp:3128');
    await clickText(page, '.proxy-panel button', '保存');
    await waitForText(page, '.toast', '代理地址需以 http://、https:// 或 socks5:// 开头');
    assert.equal(config().proxyAddress, proxy.address);

    const log = s.logText();
    assert.ok(log.includes('代理密码'), log);
    for (const [name, text] of [['config.json', readFileSync(join(s.dataDir, 'config.json'), 'utf8')], ['app.log', log]]) {
      assert.ok(!text.includes(password), `${name} holds the password`);
    }
    assert.ok(!boxes.some((b) => b.startsWith('key failed')), boxes.join('\n'));
  });
});
