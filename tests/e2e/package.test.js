// The .deb as a user installs it: unpacked with dpkg-deb into a temporary folder, its client starts
// under Xvfb to its page and its catalog tool runs. The package is built by scripts/package, which
// runs this test with TAMSEL_DEB; without it there is nothing to check (building the release and the
// package is too slow for every test run).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withSession, repoRoot } from './lib/client.js';

const deb = process.env.TAMSEL_DEB;

test('the unpacked .deb starts to its page and carries its catalog tool', { skip: !deb && 'TAMSEL_DEB not set (scripts/package sets it)' }, async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'tamsel-deb-'));
  try {
    execFileSync('dpkg-deb', ['-x', deb, root]);
    for (const file of [
      'usr/bin/tamsel',
      'usr/bin/tamsel-catalog-tool',
      'usr/share/applications/tamsel.desktop',
      'usr/share/icons/hicolor/256x256/apps/tamsel.png',
    ]) {
      assert.ok(existsSync(join(root, file)), `${file} is in the package`);
    }
    const depends = execFileSync('dpkg-deb', ['-f', deb, 'Depends'], { encoding: 'utf8' });
    for (const lib of ['libqt6webenginecore6', 'libqt6webenginecore6-bin', 'libcurl4', 'libarchive13', 'libsqlite3-0']) {
      assert.match(depends, new RegExp(`(^|[ ,])${lib}( |,|$)`), `depends on ${lib}: ${depends}`);
    }

    const demoCatalog = join(repoRoot, 'tools/demo/catalog.json');
    const tool = spawnSync(join(root, 'usr/bin/tamsel-catalog-tool'), ['validate', demoCatalog], { encoding: 'utf8' });
    assert.equal(tool.status, 0, tool.stderr);

    process.env.TAMSEL_BIN = join(root, 'usr/bin/tamsel');
    await withSession(t, async (s) => {
      const { page } = await s.launch();
      assert.equal((await page.evaluate(() => window.tamsel.call('GetCategories'))).length, 5);
      assert.match(s.logText(), /\S/, 'the unpacked client writes its log into the data folder');
    });
  } finally {
    delete process.env.TAMSEL_BIN;
    rmSync(root, { recursive: true, force: true });
  }
});
