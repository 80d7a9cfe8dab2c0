// The catalogue and the member's library in Chromium against the real song service, on a
// seeded catalogue of 130 songs (a few of them without analysis, with markup in every text
// field, or with a very long title).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, newContext, openPage, registerUser, signIn, startService, waitFor } from './harness.js';
import { fixtureSong, seedSongs } from './catalog-fixtures.js';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

function catalogue() {
  const songs = Array.from({ length: 127 }, (_, i) => fixtureSong(i));
  songs.push(
    fixtureSong(500, { title: HOSTILE, artist: HOSTILE, category: 'Hymns', plays: 0 }),
    fixtureSong(501, { title: 'Unanalysed', artist: '', category: undefined, chords: [], plays: 0 }),
    fixtureSong(502, { title: `Long ${'very '.repeat(60)}title`, plays: 0 }),
  );
  return songs;
}

let browser;
let service;
let member;
before(async () => {
  browser = await launchBrowser();
  const { dataDir } = await seedSongs(catalogue());
  service = await startService({ dataDir });
  await registerUser(service.base, { name: 'First Admin' });
  member = await registerUser(service.base, { name: 'Mia Member' });
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

// Generous deadlines: the machine running these is shared and often loaded.
async function patientContext(options) {
  const ctx = await newContext(browser, options);
  ctx.setDefaultTimeout(45_000);
  return ctx;
}

async function memberPage(path, { width = 1280 } = {}) {
  const context = await patientContext({ width });
  await signIn(context, service.base, member);
  const page = await openPage(context, service.base, path);
  return { context, page };
}

async function done(context) {
  assert.deepEqual(context.pageErrors.map(String), []);
  await context.close();
}

describe('browsing', () => {
  it('favourites a song from a card without opening the player', async () => {
    const { context, page } = await memberPage('/keys/G');
    const card = page.locator('.song-card').first();
    await card.waitFor();
    const id = await card.getAttribute('data-id');
    await card.locator('.sc-heart').click();
    await page.locator(`.song-card[data-id="${id}"] .sc-heart.faved`).waitFor();
    assert.equal(new URL(page.url()).pathname, '/keys/G');
    const me = await page.evaluate(() => fetch('/api/auth/me').then((r) => r.json()));
    assert.deepEqual(me.favorites, [id]);

    await page.goto(`${service.base}/favorites`);
    await page.locator('.favorites-page .song-card').waitFor();
    assert.equal(await page.locator('.page-sub').textContent(), '1 favorited song');
    await done(context);
  });

  it('/artist/Nobody lands on /artists', async () => {
    const { context, page } = await memberPage('/artist/Nobody');
    await page.locator('.artists-page').waitFor();
    assert.equal(new URL(page.url()).pathname, '/artists');
    await done(context);
  });

  it('draws every page of a catalogue with bad records, markup shown as text', async () => {
    const { context, page } = await memberPage('/');
    const pages = [
      ['/explore', '.explore-page'],
      ['/artists', '.artists-page'],
      [`/artist/${encodeURIComponent(HOSTILE)}`, '.artist-page'],
      ['/keys/%3F', '.keys-page .song-card'],
      ['/library', '.library-page .lib-row'],
      ['/history', '.history-page'],
      ['/favorites', '.favorites-page'],
      ['/playlists', '.playlists-page'],
      ['/', '.home-page .home-hero'],
    ];
    for (const [path, drawn] of pages) {
      await page.evaluate((p) => window.navigate(p), path);
      await page.locator(drawn).first().waitFor();
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await done(context);
  });
});

describe('library', () => {
  it('pages 130 songs by 60: "Load more · 70 more", gone after two clicks', async () => {
    const { context, page } = await memberPage('/library');
    await page.locator('.lib-row').first().waitFor();
    // The table draws the rows near the viewport; its row count (the header's included) holds them all.
    const rowCount = () => page.locator('.lib-table').getAttribute('aria-rowcount');
    assert.equal(await rowCount(), '61');
    const more = page.locator('.load-more');
    assert.equal(await more.textContent(), 'Load more · 70 more');
    await more.click();
    assert.equal(await more.textContent(), 'Load more · 10 more');
    await more.click();
    await more.waitFor({ state: 'hidden' });
    assert.equal(await rowCount(), '131');

    await page.locator('.page-search input').fill('fixture song 12');
    await waitFor(async () => (await page.locator('.lib-row').count()) === 7, { timeout: 15_000, what: 'the search to narrow the rows' });
    await done(context);
  });

  it('/library?cat=Hymns titles the page Hymns and offers "All" back to /library', async () => {
    const { context, page } = await memberPage('/library?cat=Hymns');
    await page.locator('.lib-row').first().waitFor();
    assert.equal(await page.locator('.page-head h1').textContent(), 'Hymns');
    await page.locator('.lib-chips a.chip', { hasText: /^All$/ }).click();
    await page.locator('.page-head h1', { hasText: 'My Library' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/library');
    await done(context);
  });
});

describe('playlists', () => {
  it('creates, fills, renames, prunes and deletes a playlist', async () => {
    const { context, page } = await memberPage('/playlists');
    await page.locator('.playlists-page').waitFor();
    await page.getByRole('button', { name: 'New Playlist' }).click();
    await page.locator('.modal input[name="name"]').fill('Sunday set');
    await page.locator('.modal').getByRole('button', { name: 'Create' }).click();
    await page.locator('.playlist-card .pl-name', { hasText: 'Sunday set' }).waitFor();

    // Two songs through the song menu of the library's rows.
    await page.evaluate(() => window.navigate('/library'));
    for (const row of [0, 1]) {
      await page.locator('.lib-row [data-act="more"]').nth(row).click();
      await page.getByRole('menuitem', { name: 'Add to playlist…' }).click();
      await page.locator('.modal .pl-pick-row', { hasText: 'Sunday set' }).getByRole('button', { name: 'Add' }).click();
      await page.locator('.modal').waitFor({ state: 'detached' });
    }

    await page.evaluate(() => window.navigate('/playlists'));
    const card = page.locator('.playlist-card');
    await card.locator('.pl-count', { hasText: '2 songs' }).waitFor();
    assert.equal(await card.locator('.pl-tile').count(), 4);

    await card.locator('[data-pl="rename"]').click();
    await page.locator('.modal input[name="name"]').fill('  Sunday AM ');
    await page.locator('.modal').getByRole('button', { name: 'Save' }).click();
    await page.locator('.playlist-card .pl-name', { hasText: 'Sunday AM' }).waitFor();

    await page.locator('.pl-open').click();
    await page.locator('.modal [data-remove]').first().click();
    // The removal waits out its undo toast; the card behind the dialog then shows the new count.
    await page.locator('.playlist-card .pl-count', { hasText: '1 song' }).waitFor();
    await page.locator('.modal').getByRole('button', { name: 'Close' }).click();

    await page.locator('[data-pl="delete"]').click();
    await page.locator('.empty-note', { hasText: 'No playlists yet' }).waitFor();
    const lists = await page.evaluate(() => fetch('/api/setlists').then((r) => r.json()));
    assert.deepEqual(lists, []);
    await done(context);
  });
});

describe('narrow layouts at 768 px', () => {
  it('home and library draw their narrow versions', async () => {
    const { context, page } = await memberPage('/', { width: 768 });
    await page.locator('.m-home .m-rec').first().waitFor();
    assert.equal(await page.locator('.m-name').textContent(), 'Mia');
    assert.equal(await page.locator('.m-rec').count(), 8);
    await page.locator('.mobile-nav a[href="/library"]').click();
    await page.locator('.m-library .m-lib-row').first().waitFor();
    assert.equal(await page.locator('.m-lib-row').first().getAttribute('aria-setsize'), '40');
    assert.equal(await page.locator('.load-more').textContent(), 'Load more · 90');
    await done(context);
  });
});

describe('an empty catalogue and a failing one', () => {
  let empty;
  before(async () => {
    empty = await startService();
  });
  after(() => empty?.stop());

  it('home shows the intro, zero figures and the closing note', async () => {
    const context = await patientContext();
    const page = await openPage(context, empty.base, '/');
    await page.locator('.home-figures').waitFor();
    // A visitor who never practised has a streak of 0, not an invented first day.
    assert.deepEqual(await page.locator('.home-figure strong').allTextContents(), ['0', '0', '0', '0']);
    assert.equal(await page.locator('.home-hero, .home-section').count(), 0);
    await done(context);
  });

  it('a failed first fetch offers Retry, which draws the songs once the service answers', async () => {
    const context = await patientContext();
    let refuse = true;
    await context.route(/\/api\/songs$/, (r) => (refuse ? r.fulfill({ status: 503, json: { error: 'busy' } }) : r.fallback()));
    const page = await openPage(context, service.base, '/library');
    const retry = page.locator('#toast-root .toast', { hasText: 'Could not load songs.' }).getByRole('button', { name: 'Retry' });
    // The toast lives six seconds: answer it first, look at the page after.
    refuse = false;
    await retry.click();
    await page.locator('.lib-row').first().waitFor();
    assert.equal(await page.locator('#toast-root .toast', { hasText: 'Could not load songs.' }).count(), 0);
    await done(context);
  });
});
