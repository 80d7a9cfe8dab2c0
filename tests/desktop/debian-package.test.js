// The Debian package on this machine: `make deb`'s package is installed with dpkg, started from
// its launcher under the test display, shows its window and start page while its own song
// service (from /usr/lib/selvaro, data in the user's data folder) serves the demo songs, and is
// removed again, leaving nothing but that user's data. Needs root (dpkg), like the machine's
// own setup; the package is built here so the test sees what `make deb` makes now.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { alive, findWindow, requireFreeServicePort, screenshot, startShell, waitFor, SERVICE_PORT } from './harness.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const START = 'selvaro://selvaro.localhost/';
const DEMO_TITLES = ['Higher Ground', 'Morning Light', 'Still Waters'];

const installed = () => spawnSync('dpkg-query', ['-W', '-f=${Status}', 'selvaro'], { encoding: 'utf8' }).stdout.includes('install ok installed');

async function songTitles() {
  try {
    const res = await fetch(`http://127.0.0.1:${SERVICE_PORT}/api/songs`);
    if (!res.ok) return [];
    const body = await res.json();
    const songs = Array.isArray(body) ? body : body.songs ?? [];
    return songs.map((s) => s.title).sort();
  } catch {
    return [];
  }
}

test('the Debian package installs, starts with its window and demo songs, and removes cleanly', { timeout: 900_000 }, async (t) => {
  if (process.getuid?.() !== 0) {
    t.skip('installing a package needs root');
    return;
  }
  if (installed()) {
    t.skip('a selvaro package is already installed on this machine; the test leaves it alone');
    return;
  }
  await requireFreeServicePort();
  const dist = mkdtempSync(path.join(os.tmpdir(), 'selvaro-deb-'));
  const home = mkdtempSync(path.join(os.tmpdir(), 'selvaro-deb-home-'));
  const dataHome = path.join(home, 'data');
  let shell = null;
  try {
    execFileSync('bash', ['scripts/deb.sh'], { cwd: ROOT, env: { ...process.env, SELVARO_DIST: dist }, stdio: ['ignore', 'ignore', 'inherit'] });
    const [deb] = readdirSync(dist).filter((f) => /^selvaro_[\d.]+_[a-z0-9]+\.deb$/.test(f));
    assert.ok(deb, 'make deb names the package selvaro_<version>_<arch>.deb');

    execFileSync('dpkg', ['-i', path.join(dist, deb)], { stdio: ['ignore', 'ignore', 'inherit'] });
    assert.ok(installed());
    const files = execFileSync('dpkg', ['-L', 'selvaro'], { encoding: 'utf8' }).split('\n');
    for (const f of [
      '/usr/bin/selvaro', '/usr/lib/selvaro/bin/selvaro', '/usr/lib/selvaro/server/index.js',
      '/usr/lib/selvaro/client/dist/index.html', '/usr/lib/selvaro/engine/js/engine.wasm',
      '/usr/share/applications/com.selvaro.app.desktop', '/usr/share/metainfo/com.selvaro.app.metainfo.xml',
      '/usr/share/icons/hicolor/128x128/apps/com.selvaro.app.png', '/usr/share/doc/selvaro/copyright',
    ]) {
      assert.ok(files.includes(f), `the package installs ${f}`);
    }
    assert.equal(readlinkSync('/usr/bin/selvaro'), '../lib/selvaro/bin/selvaro');
    // The packaged shell is the one that ships: nothing in it steers the view from outside.
    assert.ok(!readFileSync('/usr/lib/selvaro/bin/selvaro').includes('report-page'));

    shell = startShell('/usr/bin/selvaro', { HOME: home, XDG_DATA_HOME: dataHome });
    await shell.report('first paint of the start page', (r) => r.event === 'paint' && r.href === START, 0);
    await findWindow();
    // The demo songs are made on the first start, by the package's own service.
    const titles = await waitFor('the demo songs from the package\'s service', async () => {
      const found = await songTitles();
      return DEMO_TITLES.every((title) => found.includes(title)) ? found : null;
    }, 240_000);
    assert.deepEqual(titles.filter((title) => DEMO_TITLES.includes(title)), DEMO_TITLES);
    // For the record only: on a first start the service may answer after the launcher's wait,
    // and the page then shows its "Server is not running" notice until reloaded.
    screenshot('debian-package.png');
    // The service runs from the package's folder and keeps its data, private, in the user's.
    const data = path.join(dataHome, 'selvaro', 'data');
    assert.ok(existsSync(path.join(data, 'selvaro.db')), 'the songs are kept in the user\'s data folder');
    assert.equal(statSync(data).mode & 0o777, 0o700);
    assert.ok(!existsSync('/usr/lib/selvaro/data'), 'nothing is written into the package\'s folder');

    // Closing stops the service the shell started.
    shell.child.kill('SIGTERM');
    const { code } = await shell.exited;
    assert.equal(code, 0);
    await waitFor('the service to stop with the window', async () => !(await songTitles()).length, 30_000);
    const pid = shell.child.pid;
    shell = null;
    assert.ok(!alive(pid));

    execFileSync('dpkg', ['--purge', 'selvaro'], { stdio: ['ignore', 'ignore', 'inherit'] });
    assert.ok(!installed());
    for (const gone of ['/usr/lib/selvaro', '/usr/bin/selvaro', '/usr/share/applications/com.selvaro.app.desktop',
      '/usr/share/metainfo/com.selvaro.app.metainfo.xml', '/usr/share/icons/hicolor/128x128/apps/com.selvaro.app.png', '/usr/share/doc/selvaro']) {
      assert.ok(!existsSync(gone), `${gone} is removed`);
    }
    assert.ok(existsSync(path.join(data, 'selvaro.db')), 'the user\'s data stays');
  } finally {
    await shell?.stop();
    if (installed()) spawnSync('dpkg', ['--purge', 'selvaro'], { stdio: 'ignore' });
    rmSync(dist, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
});
