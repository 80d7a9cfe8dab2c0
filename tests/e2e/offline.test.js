// The browser version offline, in Chromium against the real song service: the worker installs
// on the first visit, pages and a song opened before come back from its caches with the
// network cut, a new generation tag wipes the old caches once, the manifest holds, and no
// request of a walk through the application leaves the loopback host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext, signIn, startService, waitFor } from './harness.js';
import { adminUser, progression, uploadSong } from './player-fixtures.js';

let service, browser, admin, song, unopened;

before(async () => {
  service = await startService();
  browser = await launchBrowser();
  admin = await adminUser(service.base);
  song = await uploadSong(service.base, admin, { title: 'Offline Grace', chords: progression(['C', 'G', 'Am', 'F'], 4, 32) });
  unopened = await uploadSong(service.base, admin, { title: 'Never Opened', chords: progression(['D', 'A'], 4, 16) });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// A context that lets the worker run, counting loads of each page and keeping every address
// a request went to.
async function offlineContext() {
  const ctx = await newContext(browser, { serviceWorkers: 'allow' });
  ctx.requests = [];
  ctx.on('request', (r) => ctx.requests.push(r.url()));
  await ctx.addInitScript(() => {
    const n = Number(sessionStorage.getItem('loads') || 0) + 1;
    sessionStorage.setItem('loads', String(n));
  });
  return ctx;
}

const controlled = (page) => page.waitForFunction(() => navigator.serviceWorker?.controller != null, null, { timeout: 60_000 });
const drawn = (page) => page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0, null, { timeout: 30_000 });

test('first visit installs the worker; the start page, the library and an opened song work offline', async () => {
  const ctx = await offlineContext();
  try {
    await signIn(ctx, service.base, admin);
    const page = await ctx.newPage();
    const logs = [];
    page.on('console', (m) => logs.push(m.text()));
    await page.goto(service.base + '/');
    await drawn(page);
    await controlled(page);
    await waitFor(() => logs.includes('Selvaro ready offline'), { what: 'the offline-ready message', timeout: 30_000 });
    assert.ok(logs.some((l) => l.includes('Selvaro Studio Grid v8')), 'the start-up banner');
    const names = await page.evaluate(() => caches.keys());
    assert.ok(names.some((n) => n.startsWith('selvaro-v7-appsplit-precache')), names.join());

    // Online once: the library and the song, so that their data is in the song cache.
    for (const path of ['/library', `/song/${song.id}`]) {
      await page.evaluate((p) => window.navigate(p), path);
      await page.waitForSelector(path === '/library' ? '.sidebar .nav-item.active[data-key="library"]' : '[data-cur-name]', { timeout: 30_000 });
    }

    await ctx.setOffline(true);
    for (const [path, ready] of [
      ['/', '.sidebar'],
      ['/library', '.sidebar .nav-item.active[data-key="library"]'],
      [`/song/${song.id}`, '[data-cur-name]'],
      ['/an/in-app/path/never/visited', '.sidebar'],
    ]) {
      await page.goto(service.base + path);
      await page.waitForSelector(ready, { timeout: 30_000 });
      assert.equal(await page.title(), 'Selvaro — worship piano chords', path);
      if (path.startsWith('/song/')) {
        // The song's record came from the worker's song cache: its first chord is drawn, and its
        // chart stays in place of a failure, saying why there is no sound.
        await page.waitForFunction(() => document.querySelector('[data-cur-name]')?.textContent === 'C', null, { timeout: 30_000 });
        await page.waitForSelector('[data-page-notice]', { timeout: 30_000 });
        assert.match(await page.$eval('[data-page-notice]', (e) => e.textContent), /not available offline/);
        assert.equal(await page.$('.cp-empty'), null);
        assert.ok((await page.$$('.pw-cell')).length > 0, 'the chord grid is drawn');
      }
      if (path === '/') assert.ok(await page.$eval('.offline-banner', (e) => !e.hidden), 'home says it is offline');
    }

    // A song never opened on this device: its message inside the page frame.
    await page.goto(`${service.base}/song/${unopened.id}`);
    await page.waitForSelector('.page-scroll .offline-notice', { timeout: 30_000 });
    assert.ok(await page.$('.sidebar'));
    assert.ok(await page.$eval('.offline-banner', (e) => !e.hidden));

    // Service paths are never answered with the start page.
    for (const path of ['/api/songs', '/audio/none.wav']) {
      const failed = await page.goto(service.base + path).then(
        (res) => res?.status() >= 400 && !/text\/html/.test(res.headers()['content-type'] ?? ''),
        () => true,
      );
      assert.ok(failed, `${path} goes to the network, which is cut`);
    }
  } finally {
    await ctx.close();
  }
});

test('a new generation tag wipes the old caches and worker once, then installs afresh', async () => {
  const ctx = await offlineContext();
  try {
    const page = await ctx.newPage();
    await page.goto(service.base + '/');
    await drawn(page);
    await controlled(page);
    // What an older build leaves: its tag and a cache of its own.
    await page.evaluate(async () => {
      localStorage.setItem('selv.swgen', 'selv-v22');
      await (await caches.open('selvaro-old-build')).put('/old', new Response('old'));
      sessionStorage.setItem('loads', '0');
    });
    await page.reload();
    await waitFor(() => page.evaluate(() => sessionStorage.getItem('loads') === '2').catch(() => false), { what: 'one wipe reload' });
    await drawn(page);
    await controlled(page);
    const state = await page.evaluate(async () => ({ tag: localStorage.getItem('selv.swgen'), caches: await caches.keys() }));
    assert.equal(state.tag, 'selv-v23');
    assert.ok(!state.caches.includes('selvaro-old-build'), state.caches.join());
    assert.ok(state.caches.some((n) => n.includes('precache')), 'the worker installed again');
    await page.reload();
    await drawn(page);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('loads')), '3', 'no further wipe');
  } finally {
    await ctx.close();
  }
});

test('the install manifest names the app, its start address, display and icons', async () => {
  const res = await fetch(service.base + '/manifest.webmanifest');
  assert.equal(res.status, 200);
  const m = await res.json();
  assert.equal(m.name, 'Selvaro — worship piano chords');
  assert.equal(m.short_name, 'Selvaro');
  assert.equal(m.start_url, '/');
  assert.equal(m.scope, '/');
  assert.equal(m.display, 'standalone');
  assert.deepEqual(
    m.icons.map((i) => [i.src, i.sizes, i.type, i.purpose ?? 'any']),
    [
      ['/pwa-192.png', '192x192', 'image/png', 'any'],
      ['/pwa-512.png', '512x512', 'image/png', 'any'],
      ['/pwa-512-maskable.png', '512x512', 'image/png', 'maskable'],
    ],
  );
  for (const icon of m.icons) {
    const png = Buffer.from(await (await fetch(service.base + icon.src)).arrayBuffer());
    // The PNG header's width and height must be what the manifest says.
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG', icon.src);
    assert.equal(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, icon.sizes, icon.src);
  }
});

test('a walk through the application asks nothing of any host but the loopback one', async () => {
  const ctx = await offlineContext();
  try {
    await signIn(ctx, service.base, admin);
    const page = await ctx.newPage();
    await page.goto(service.base + '/');
    await drawn(page);
    for (const path of ['/library', '/explore', '/artists', '/keys', '/history', '/favorites', '/playlists', '/chords', '/quiz', '/upload', `/song/${song.id}`, '/settings', '/login']) {
      await page.evaluate((p) => window.navigate(p), path);
      await page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0);
    }
    await page.evaluate(() => document.fonts.ready);
    const hosts = [...new Set(ctx.requests.map((u) => new URL(u).host))];
    const outside = ctx.requests.filter((u) => !/^(data|blob):/.test(u) && new URL(u).hostname !== '127.0.0.1');
    assert.deepEqual(outside, [], `hosts asked: ${hosts.join(', ')}`);
  } finally {
    await ctx.close();
  }
});
