// The window, its embedded page and the bridge between page and client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { withSession, artifactsDir, windowTitle, sleep, waitFor, processTree, engineType, commandArgs } from './lib/client.js';

test('the page loads in the window and reaches the client through the bridge', async (t) => {
  await withSession(t, async (s) => {
    const { page } = await s.launch();
    assert.equal(s.windowState(), 'viewable');
    assert.deepEqual(JSON.parse(s.x11('geometry', windowTitle).out), {
      width: 1360,
      height: 860,
      minWidth: 460,
      minHeight: 560,
    });
    assert.match(page.url(), /^app:\/\/tamsel\//);

    const categories = await page.evaluate(() => window.tamsel.call('GetCategories'));
    assert.deepEqual(
      categories.map((c) => [c.ID, c.Name, c.Icon, c.Order]),
      [
        ['image', '图片处理', 'image', 1],
        ['file', '文件工具', 'file', 2],
        ['dev', '开发工具', 'code', 3],
        ['text', '文本处理', 'text', 4],
        ['net', '网络工具', 'net', 5],
      ],
    );

    // Let the page paint what it fetched, then keep a picture of the real window.
    await sleep(500);
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, 'page.png') });
    s.screenshotScreen('screen');
    assert.equal(await page.evaluate(() => document.title), windowTitle);
  });
});

test('every call is settled: failures reject with their text, many calls at once all resolve', async (t) => {
  await withSession(t, async (s) => {
    const { page } = await s.launch();
    const outcome = (name, ...args) =>
      page.evaluate(
        (n, a) => window.tamsel.call(n, ...a).then((v) => ({ ok: v }), (e) => ({ err: e })),
        name,
        args,
      );
    const cases = [
      { call: ['NoSuchOperation'], err: '未知操作：NoSuchOperation' },
      { call: ['GetCategories', 'extra'], err: '参数错误：GetCategories 需要 0 个参数，收到 1 个' },
      { call: [''], err: '操作名必须是非空文本' },
    ];
    for (const c of cases) {
      assert.deepEqual(await outcome(...c.call), { err: c.err }, `call ${JSON.stringify(c.call)}`);
    }
    // A name that is not text never reaches the client and still settles.
    assert.deepEqual(
      await page.evaluate(() => window.tamsel.call(42).then(() => 'resolved', (e) => e)),
      '操作名必须是非空文本',
    );

    const results = await page.evaluate(() =>
      Promise.all(Array.from({ length: 40 }, () => window.tamsel.call('GetCategories').then((c) => c.length))),
    );
    assert.deepEqual(results, Array(40).fill(5));
  });
});

test('the page is served from memory with its types, and nothing else is reachable', async (t) => {
  await withSession(t, async (s) => {
    const { page } = await s.launch();

    // Every file of a fresh load, with the type it was served as; the bridge comes back after it.
    const responses = [];
    page.on('response', (r) => responses.push({ url: r.url(), status: r.status(), type: r.headers()['content-type'] }));
    await page.reload({ waitUntil: 'load' });
    const expected = [
      [/\.html$/, /^text\/html; charset=utf-8$/],
      [/\.m?js$/, /^text\/javascript; charset=utf-8$/],
      [/\.css$/, /^text\/css; charset=utf-8$/],
      [/\.png$/, /^image\/png$/],
      [/\.svg$/, /^image\/svg\+xml$/],
    ];
    assert.ok(responses.some((r) => /\.m?js$/.test(r.url)), JSON.stringify(responses));
    for (const r of responses) {
      assert.match(r.url, /^app:\/\/tamsel\//);
      assert.equal(r.status, 200, r.url);
      const rule = expected.find(([ending]) => ending.test(r.url));
      if (rule) assert.match(r.type, rule[1], r.url);
    }
    assert.equal((await page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);

    const fetched = await page.evaluate(async () => {
      const get = (path) =>
        new Promise((resolve) => {
          const x = new XMLHttpRequest();
          x.open('GET', path);
          x.onload = () => resolve({ status: x.status, type: x.getResponseHeader('content-type'), body: x.responseText });
          x.onerror = () => resolve({ failed: true });
          x.send();
        });
      const out = {};
      for (const path of ['/', '/index.html', '/no-such-file.js', '/assets/../../etc/passwd', '/%2e%2e/x', '/a\\b']) {
        out[path] = await get(path);
      }
      return out;
    });
    for (const path of ['/', '/index.html']) {
      assert.equal(fetched[path].status, 200, path);
      assert.match(fetched[path].body, /<head[^>]*><meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self';/);
    }
    for (const path of ['/no-such-file.js', '/assets/../../etc/passwd', '/%2e%2e/x', '/a\\b']) {
      assert.deepEqual(fetched[path], { failed: true }, path);
    }

    // The policy keeps inline script out.
    const inlineRan = await page.evaluate(async () => {
      const el = document.createElement('script');
      el.textContent = 'window.__inlineRan = true';
      document.head.appendChild(el);
      await new Promise((r) => setTimeout(r, 50));
      return window.__inlineRan === true;
    });
    assert.equal(inlineRan, false);

    // Navigation to another origin is refused; the app's page stays, with its state.
    await page.evaluate(() => {
      window.__marker = 'still here';
      location.href = 'https://example.invalid/';
    });
    await sleep(1000);
    assert.match(page.url(), /^app:\/\/tamsel\//);
    assert.equal(await page.evaluate(() => window.__marker), 'still here');
  });
});

test('a shell that cannot start says why on standard error and ends normally', async (t) => {
  await withSession(t, async (s) => {
    const client = await s.launch({ devtools: false, env: { DISPLAY: '', QT_QPA_PLATFORM: '' } });
    assert.equal(await client.exit, 0);
    assert.equal(client.stderr, 'Error: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n');
    // The lock was let go: the next start runs.
    const next = await s.launch();
    assert.equal((await next.page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);
  });
});

// The engine's processes under the client, by the type their command line names.
const engineHelpers = (rootPid) =>
  processTree(rootPid)
    .slice(1)
    .map((p) => (engineType(p) === 'zygote' && commandArgs(p).includes('--no-zygote-sandbox') ? 'unsandboxed zygote' : engineType(p)));

for (const c of [
  { name: "the client's switches", env: {}, unsandboxed: 0 },
  // The user's variable replaces every switch of the client's (the engine reads only the variable).
  { name: "the user's QTWEBENGINE_CHROMIUM_FLAGS", env: { QTWEBENGINE_CHROMIUM_FLAGS: '--disable-speech-api' }, unsandboxed: 1 },
]) {
  test(`the web engine starts with ${c.name}`, async (t) => {
    await withSession(t, async (s) => {
      const client = await s.launch({ env: c.env });
      const helpers = await waitFor('the renderer', () => {
        const h = engineHelpers(client.child.pid);
        return h.includes('renderer') && h;
      });
      assert.equal(helpers.filter((h) => h === 'unsandboxed zygote').length, c.unsandboxed, helpers.join());
      // The page works either way.
      assert.equal((await client.page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);
    });
  });
}
