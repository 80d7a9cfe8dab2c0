// Long lists in Chromium against the real song service, on a catalogue large enough that each
// list draws only what is near the viewport: every item stays reachable by scrolling to the
// end, by keyboard and in print, and each list tells its size to assistive technology.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, newContext, openPage, registerUser, signIn, startService, waitFor } from './harness.js';
import { fixtureSong, seedSongs } from './catalog-fixtures.js';

const SONGS = 240;
// 120 artists, two songs each; every song in G so one key holds them all.
const song = (i) => fixtureSong(i, { artist: `Artist ${String(i % 120).padStart(3, '0')}`, key: 'G', chords: ['G', 'D', 'Em', 'C'] });
// The catalogue comes newest first: the oldest song closes every list of songs.
const LAST_TITLE = 'Fixture Song 000';

let browser;
let service;
let admin;
before(async () => {
  browser = await launchBrowser();
  const { dataDir } = await seedSongs(Array.from({ length: SONGS }, (_, i) => song(i)));
  service = await startService({ dataDir });
  admin = await registerUser(service.base, { name: 'List Admin' });
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

async function open(path, { width = 1280, signedIn = false } = {}) {
  const context = await newContext(browser, { width, height: 800 });
  context.setDefaultTimeout(45_000);
  if (signedIn) await signIn(context, service.base, admin);
  const page = await openPage(context, service.base, path);
  return { context, page };
}

async function done(context) {
  assert.deepEqual(context.pageErrors.map(String), []);
  await context.close();
}

const count = (page, selector) => page.locator(selector).count();
const texts = (page, selector) => page.locator(selector).allTextContents();

// Each list: where it is, its items, the text naming an item, the last item's text, and how
// many items it holds.
const LISTS = [
  { name: 'search, every song matching (wide)', path: '/search/fixture', item: '.song-card', label: '.sc-title', last: LAST_TITLE, total: SONGS },
  { name: 'search, narrow', path: '/search/fixture', width: 600, item: '.m-search-row', label: '.m-title', last: LAST_TITLE, total: SONGS },
  { name: 'browse by key', path: '/keys/G', item: '.song-card', label: '.sc-title', last: LAST_TITLE, total: SONGS },
  { name: 'artists', path: '/artists', item: '.artist-card', label: '.artist-name', last: 'Artist 119', total: 120 },
  { name: 'administrators’ catalogue', path: '/admin/songs', signedIn: true, item: '.admin-song', label: '.admin-row-title', last: LAST_TITLE, total: SONGS },
];

describe('windowed lists', () => {
  for (const list of LISTS) {
    it(`${list.name}: draws a window, tells its size, and shows the last item at the end`, async () => {
      const { context, page } = await open(list.path, list);
      await page.locator(list.item).first().waitFor();
      await waitFor(async () => (await count(page, list.item)) < list.total, { what: 'a window of the list' });
      const first = page.locator(list.item).first();
      assert.equal(await first.getAttribute('aria-setsize'), String(list.total));
      assert.equal(await first.getAttribute('aria-posinset'), '1');

      await page.keyboard.press('End');
      const lastItem = page.locator(`${list.item}[aria-posinset="${list.total}"]`);
      await lastItem.waitFor();
      assert.ok((await lastItem.locator(list.label).textContent()).includes(list.last));
      assert.ok(await lastItem.isVisible());
      await done(context);
    });
  }

  // Tab walks the cards one after the other; the list draws the next ones as focus moves.
  const KEYBOARD = [
    { name: 'artists', path: '/artists', item: '.artist-card', label: '.artist-name', last: 'Artist 119', total: 120 },
    { name: 'narrow search rows', path: '/search/fixture', width: 600, item: '.m-search-row', label: '.m-title', last: LAST_TITLE, total: SONGS },
  ];
  for (const list of KEYBOARD) {
    it(`${list.name}: Tab from the first item reaches the last one`, async () => {
      const { context, page } = await open(list.path, list);
      await page.locator(list.item).first().focus();
      let reached = null;
      for (let i = 0; i < list.total + 5 && reached === null; i++) {
        await page.keyboard.press('Tab');
        reached = await page.evaluate(
          ({ item, label, last }) => {
            const el = document.activeElement?.closest(item);
            return el?.querySelector(label)?.textContent.includes(last) ? el.getAttribute('aria-posinset') : null;
          },
          list,
        );
      }
      assert.equal(reached, String(list.total));
      await done(context);
    });
  }

  it('the wide search shows its first artists and a way to every one of them', async () => {
    const { context, page } = await open('/search/fixture');
    await page.locator('.artist-chip').first().waitFor();
    assert.equal(await count(page, '.artist-chip'), 12);
    await page.locator('.artist-more', { hasText: 'All 120 artists' }).click();
    assert.equal(await page.locator('[data-filter="artists"]').getAttribute('aria-pressed'), 'true');
    assert.equal(await count(page, '.song-card'), 0);
    await waitFor(
      async () => {
        await page.keyboard.press('End');
        return (await count(page, '.artist-chip')) === 120;
      },
      { what: 'every artist chip drawn by the end of the page' },
    );
    await done(context);
  });

  it('printing draws every item, and the window comes back after', async () => {
    const { context, page } = await open('/keys/G');
    await page.locator('.song-card').first().waitFor();
    await waitFor(async () => (await count(page, '.song-card')) < SONGS, { what: 'a window of the list' });
    await page.emulateMedia({ media: 'print' });
    await waitFor(async () => (await count(page, '.song-card')) === SONGS, { what: 'every card drawn for print' });
    assert.ok((await texts(page, '.song-card .sc-title')).at(-1).includes(LAST_TITLE));
    await page.emulateMedia({ media: 'screen' });
    await waitFor(async () => (await count(page, '.song-card')) < SONGS, { what: 'the window again' });
    await done(context);
  });
});
