// The command line against the real client: a client running under Xvfb, the command line in
// another process talking to it over the single-instance channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withSession, waitFor, clientBinary, processesRunning } from './lib/client.js';
import { catalogTool, makePackage, seedCatalog, startPackageServer } from './lib/fixtures.js';

// Runs `tamsel args…` with the session's environment; resolves with its exit code and output.
function cli(s, args, { timeout = 120000, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(clientBinary(), args, { env: s.env(env), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`tamsel ${args.join(' ')} did not end: ${stderr}`));
    }, timeout);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

async function cliJson(s, args) {
  const r = await cli(s, [...args, '--json']);
  let json;
  try {
    json = JSON.parse(r.stdout);
  } catch (e) {
    throw new Error(`not JSON (${r.code}): ${r.stdout} / ${r.stderr}`);
  }
  return { ...r, json };
}

function toolWith(server, pkg, over) {
  return catalogTool({
    Pkg: { URL: server.url(`/${over.ID}.zip`), Size: pkg.size, SHA256: pkg.sha256, Archive: 'zip', StripRoot: false },
    ...over,
  });
}

const installedIds = (list) => list.data.filter((t) => t.installed).map((t) => `${t.id}@${t.installedVersion}`).sort();

test('list, install with progress, status, a refused uninstall, uninstall: the page sees the same', async (t) => {
  const pkg = makePackage({ filler: 2 << 20 });
  const server = await startPackageServer({ '/runner.zip': pkg.bytes }, { rate: 512 * 1024 });
  t.after(() => server.close());
  await withSession(t, async (s) => {
    seedCatalog(s, [toolWith(server, pkg, { ID: 'runner', Name: '运行器', Version: '1.2.0' })]);
    const { page } = await s.launch();

    const list = await cliJson(s, ['list']);
    assert.equal(list.code, 0, list.stderr);
    assert.deepEqual(list.json, {
      outcome: 'ok',
      message: '',
      items: [],
      data: [{ id: 'runner', name: '运行器', version: '1.2.0', installed: false, installedVersion: '', hasUpdate: false, running: false, hold: false }],
    });
    const table = await cli(s, ['list']);
    assert.equal(table.code, 0);
    assert.equal(table.stdout, 'ID      名称    版本   已装版本  状态\nrunner  运行器  1.2.0            未安装\n');

    // The install runs in the client; its progress comes back over the connection.
    const install = cli(s, ['install', 'runner']);
    const status = await waitFor('the install to show in status', async () => {
      const r = await cliJson(s, ['status']);
      return r.json.data.length ? r : null;
    });
    assert.equal(status.code, 0);
    assert.equal(status.json.data[0].toolId, 'runner');
    assert.match(status.json.data[0].phase, /^(downloading|verifying|done|extracting|installing)$/);
    const done = await install;
    assert.equal(done.code, 0, done.stderr);
    assert.equal(done.stdout, 'runner：安装完成\n');
    const lines = done.stderr.trim().split('\n');
    assert.ok(lines.some((l) => /^runner  下载中 [1-9]\d?%$/.test(l)), done.stderr);
    assert.equal(lines.at(-1), 'runner  安装完成 100%');
    assert.equal(
      await page.evaluate(async () => (await window.tamsel.call('GetTools')).find((x) => x.ID === 'runner').InstalledVersion),
      '1.2.0',
    );
    assert.deepEqual((await cliJson(s, ['status'])).json.data, []);

    // Running, it cannot be uninstalled: the client's own reason, exit 4.
    assert.equal((await cli(s, ['launch', 'runner'])).code, 0);
    const refused = await cliJson(s, ['uninstall', 'runner']);
    assert.equal(refused.code, 4);
    assert.deepEqual(refused.json.items, [{ id: 'runner', outcome: 'refused', message: '工具正在运行，请先结束进程' }]);
    assert.equal(refused.stderr, 'runner：工具正在运行，请先结束进程\n');

    const missing = await cli(s, ['uninstall', 'nosuch']);
    assert.equal(missing.code, 3);
    assert.equal(missing.stderr, 'nosuch：工具不存在：nosuch\n');

    const usage = await cli(s, ['update']);
    assert.equal(usage.code, 2);
    assert.match(usage.stderr, /^请指定工具 ID，或用 --all 更新全部\n/);

    await page.evaluate(() => window.tamsel.call('KillTool', 'runner'));
    await waitFor('the tool to end', async () => !(await cliJson(s, ['list'])).json.data[0].running);
    const removed = await cli(s, ['uninstall', 'runner']);
    assert.equal(removed.code, 0, removed.stderr);
    assert.equal(removed.stdout, 'runner：已卸载\n');
    assert.equal(
      await page.evaluate(async () => (await window.tamsel.call('GetTools')).find((x) => x.ID === 'runner').Installed),
      false,
    );
  });
});

test('with no client running the command line starts one without a window, or says so', async (t) => {
  await withSession(t, async (s) => {
    const pkg = { URL: 'http://127.0.0.1:9/solo.zip', Size: 1, SHA256: 'a'.repeat(64), Archive: 'zip', StripRoot: false };
    seedCatalog(s, [catalogTool({ ID: 'solo', Name: '单个', Pkg: pkg })]);
    const refused = await cli(s, ['list', '--no-start']);
    assert.equal(refused.code, 1);
    assert.match(refused.stderr, /^客户端未运行（/);

    // A client that cannot run (no display here) is reported at once, not waited for.
    const headless = await cli(s, ['list'], { env: { DISPLAY: '', QT_QPA_PLATFORM: '' }, timeout: 30000 });
    assert.equal(headless.code, 1);
    assert.equal(
      headless.stderr,
      '客户端未运行，正在后台启动…\n后台启动的客户端已结束（没有图形界面时无法运行；原因见数据目录的 logs/app.log）\n',
    );

    const before = new Set(processesRunning(clientBinary()));
    const list = await cliJson(s, ['list']);
    for (const pid of processesRunning(clientBinary())) if (!before.has(pid)) s.detached.push({ pid });
    assert.equal(list.code, 0, list.stderr);
    assert.equal(list.stderr, '客户端未运行，正在后台启动…\n');
    assert.deepEqual(list.json.data.map((x) => x.id), ['solo']);
    assert.equal(s.detached.length, 1, 'one client started');
    assert.match(s.logText(), /由命令行启动，不显示窗口/);
    assert.notEqual(s.windowState(), 'viewable');
    // Later commands reach the same client.
    assert.equal((await cli(s, ['status', '--no-start'])).code, 0);
  });
});

test('export on one data folder, import on an empty one: the same set; twice changes nothing; other versions refused', async (t) => {
  const pkg = makePackage();
  const server = await startPackageServer({ '/alpha.zip': pkg.bytes, '/beta.zip': pkg.bytes, '/gamma.zip': pkg.bytes });
  t.after(() => server.close());
  const tools = [
    toolWith(server, pkg, { ID: 'alpha', Version: '1.0.0' }),
    toolWith(server, pkg, { ID: 'beta', Version: '2.1.0' }),
    toolWith(server, pkg, { ID: 'gamma', Version: '3.0.0' }),
  ];
  let file;
  let exported;
  await withSession(t, async (a) => {
    seedCatalog(a, tools);
    await a.launch({ devtools: false });
    await waitFor('the client', async () => (await cli(a, ['status', '--no-start'])).code === 0);
    const install = await cli(a, ['install', 'alpha', 'beta']);
    assert.equal(install.code, 0, install.stderr);
    file = join(a.root, '..', `tamsel-e2e-export-${process.pid}.json`);
    const r = await cli(a, ['export', file]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `已导出 2 个工具：${file}\n`);
    exported = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(exported, {
      format: 'tamsel-installed',
      version: 1,
      tools: [
        { id: 'alpha', version: '1.0.0' },
        { id: 'beta', version: '2.1.0' },
      ],
    });
  });
  t.after(() => spawnSync('rm', ['-f', file]));

  await withSession(t, async (b) => {
    seedCatalog(b, tools);
    await b.launch({ devtools: false });
    await waitFor('the client', async () => (await cli(b, ['status', '--no-start'])).code === 0);

    const first = await cliJson(b, ['import', file]);
    assert.equal(first.code, 0, first.stderr);
    assert.deepEqual(first.json.items, [
      { id: 'alpha', outcome: 'ok', message: '安装完成' },
      { id: 'beta', outcome: 'ok', message: '安装完成' },
    ]);
    const after = installedIds((await cliJson(b, ['list'])).json);
    assert.deepEqual(after, ['alpha@1.0.0', 'beta@2.1.0']);

    const second = await cliJson(b, ['import', file]);
    assert.equal(second.code, 0, second.stderr);
    assert.deepEqual(second.json.items.map((i) => i.message), ['已安装，跳过', '已安装，跳过']);
    assert.deepEqual(installedIds((await cliJson(b, ['list'])).json), after);

    // A hold the file carries is put on its tool, one already installed too; the rest keep theirs.
    const held = join(b.root, 'held.json');
    writeFileSync(held, JSON.stringify({ ...exported, tools: [{ id: 'beta', version: '2.1.0', hold: true }] }));
    const hold = await cli(b, ['import', held]);
    assert.equal(hold.code, 0, hold.stderr);
    const holds = (await cliJson(b, ['list'])).json.data.filter((x) => x.installed).map((x) => [x.id, x.hold]);
    assert.deepEqual(holds, [['alpha', false], ['beta', true]]);

    // A tool the catalog no longer has is reported; the rest is still done.
    const withGone = join(b.root, 'gone.json');
    writeFileSync(withGone, JSON.stringify({ ...exported, tools: [...exported.tools, { id: 'retired', version: '1' }] }));
    const gone = await cli(b, ['import', withGone]);
    assert.equal(gone.code, 3);
    assert.equal(gone.stderr, 'retired：工具不存在：retired\n');

    const newer = join(b.root, 'newer.json');
    writeFileSync(newer, JSON.stringify({ ...exported, version: 2 }));
    const refused = await cli(b, ['import', newer]);
    assert.equal(refused.code, 4);
    assert.equal(refused.stderr, '导出文件的格式版本不受支持：2（此客户端支持 1）\n');
    assert.deepEqual(installedIds((await cliJson(b, ['list'])).json), after);
  });
});

// The instance folder keeps other users out; this opens it up to show that the channel itself
// refuses them too.
test('the channel answers only its own user', { skip: process.getuid?.() !== 0 && 'needs root to act as another user' }, async (t) => {
  await withSession(t, async (s) => {
    seedCatalog(s, []);
    await s.launch({ devtools: false });
    await waitFor('the client', async () => (await cli(s, ['status', '--no-start'])).code === 0);
    const folder = join(s.runtimeDir, 'tamsel');
    chmodSync(s.root, 0o755);
    chmodSync(s.runtimeDir, 0o755);
    chmodSync(folder, 0o755);
    chmodSync(join(folder, 'TamselwareTrayWindow'), 0o777);
    const probe = `
import os, socket, struct, sys
uid = int(sys.argv[2])
if uid: os.setgid(uid); os.setuid(uid)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
body = b'{"v":1,"command":"list"}'
data = b''
try:
    s.sendall(struct.pack('>I', len(body)) + body)
    s.settimeout(10)
    while True:
        chunk = s.recv(65536)
        if not chunk: break
        data += chunk
except (BrokenPipeError, ConnectionResetError):
    pass
print(len(data))
`;
    const run = (uid) => spawnSync('python3', ['-c', probe, join(folder, 'TamselwareTrayWindow'), String(uid)], { encoding: 'utf8' });
    const own = run(0);
    assert.equal(own.status, 0, own.stderr);
    assert.ok(Number(own.stdout) > 4, 'the same user gets an answer');
    const other = run(65534);
    assert.equal(other.status, 0, other.stderr);
    assert.equal(other.stdout.trim(), '0', 'another user gets nothing');
  });
});

// The command line's own words follow the language chosen in the client; the client's messages
// inside them are passed through as the client sends them.
test('in English when the user chose English: tables, progress, summaries and its own messages', async (t) => {
  const pkg = makePackage({ filler: 1 << 20 });
  const server = await startPackageServer({ '/runner.zip': pkg.bytes }, { rate: 512 * 1024 });
  t.after(() => server.close());
  await withSession(t, async (s) => {
    seedCatalog(s, [toolWith(server, pkg, { ID: 'runner', Name: '运行器', Version: '1.2.0' })], { config: { language: 'en' } });
    const usage = await cli(s, ['update']);
    assert.equal(usage.code, 2);
    assert.equal(usage.stderr, 'Name the tool IDs, or use --all to update every tool\nSee tamsel help for how to use it\n');
    const unknown = await cli(s, ['list', '--colour']);
    assert.equal(unknown.code, 2);
    assert.match(unknown.stderr, /^Wrong arguments: /);
    const refused = await cli(s, ['list', '--no-start']);
    assert.equal(refused.code, 1);
    assert.match(refused.stderr, /^The client is not running \(/);
    assert.match((await cli(s, ['help'])).stdout, /^Usage: tamsel <command>/);

    await s.launch({ devtools: false });
    await waitFor('the client', async () => (await cli(s, ['status', '--no-start'])).code === 0);
    const table = await cli(s, ['list']);
    // Columns as wide as their widest cell, the Chinese name counting two per character.
    assert.equal(table.stdout, `ID      NAME    VERSION  INSTALLED  STATE\nrunner  运行器  1.2.0${' '.repeat(15)}not installed\n`);
    assert.equal((await cli(s, ['status'])).stdout, 'No installs in progress\n');

    const install = await cli(s, ['install', 'runner']);
    assert.equal(install.code, 0, install.stderr);
    assert.equal(install.stdout, 'runner: 安装完成\n');
    const lines = install.stderr.trim().split('\n');
    assert.ok(lines.some((l) => /^runner {2}downloading \d+%$/.test(l)), install.stderr);
    assert.equal(lines.at(-1), 'runner  安装完成 100%', 'the client message of the last step as sent');

    const file = join(s.root, 'set.json');
    assert.equal((await cli(s, ['export', file])).stdout, `Exported 1 tools: ${file}\n`);
    const again = await cli(s, ['import', file]);
    assert.equal(again.code, 0, again.stderr);
    assert.equal(again.stdout, 'runner: 已安装，跳过\nImport finished: 0 installed, 1 skipped, 0 with automatic updates paused\n');
  });
});
