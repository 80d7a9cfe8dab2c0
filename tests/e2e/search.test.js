// Search, suggestions, video import and song requests in Chromium against the real song
// service, with the video platform played by a loopback stand-in answering recorded JSON.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, newContext, openPage, registerUser, signIn, startService, waitFor } from './harness.js';
import { fixtureSong, seedSongs } from './catalog-fixtures.js';
import { startYouTubeStandIn } from '../../server/test/youtube-stand-in.js';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
// Set SELVARO_SHOTS to a folder to keep screenshots of the pages for a look.
const SHOTS = process.env.SELVARO_SHOTS;

function catalogue() {
  const songs = Array.from({ length: 20 }, (_, i) => fixtureSong(i));
  songs.push(
    fixtureSong(100, { title: 'Way Maker', artist: 'Sinach', category: 'Praise & Worship' }),
    fixtureSong(101, { title: 'Amazing Grace', artist: 'Chris Tomlin', category: 'Hymns' }),
    fixtureSong(102, { title: 'Oceans', artist: 'Hillsong UNITED', category: 'Contemporary Worship' }),
    fixtureSong(103, { title: 'Linked Song', artist: 'Somebody', category: 'Gospel', youtubeId: 'abcdef' }),
    fixtureSong(104, { title: 'Goodness of God', artist: 'Bethel Music', category: 'Gospel', youtubeId: 'gdn3ss0fGd1' }),
    fixtureSong(105, { title: HOSTILE, artist: HOSTILE, category: 'Hymns' }),
  );
  return songs;
}

let browser, service, standIn, admin, member, ids;
before(async () => {
  browser = await launchBrowser();
  standIn = await startYouTubeStandIn();
  const seeded = await seedSongs(catalogue());
  ids = seeded.ids;
  service = await startService({ dataDir: seeded.dataDir, env: standIn.env });
  admin = await registerUser(service.base, { name: 'Ada Admin' });
  member = await registerUser(service.base, { name: 'Mia Member' });
  if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await service?.stop();
  await standIn?.close();
});

const linkedSongId = () => ids[23];

// A signed-in page whose clock the test moves by hand, with a count of the video searches
// the page itself started.
async function openAs(user, pathName, { width = 1280, clock = false } = {}) {
  const context = await newContext(browser, { width });
  context.setDefaultTimeout(45_000);
  if (user) await signIn(context, service.base, user);
  await context.addInitScript(() => {
    window.__videoSearches = 0;
    const real = window.fetch;
    window.fetch = function (input, init) {
      if (String(input?.url ?? input).includes('/api/youtube/search')) window.__videoSearches += 1;
      return real.call(this, input, init);
    };
  });
  if (clock) await context.clock.install();
  const page = await openPage(context, service.base, pathName);
  // From here the page's time moves only when the test says so.
  if (clock) await page.clock.pauseAt(Date.now() + 5000);
  return { context, page };
}

async function done(context) {
  assert.deepEqual(context.pageErrors.map(String), []);
  assert.equal(await context.pages()[0]?.evaluate(() => window.__pwned), undefined, 'no markup ran');
  await context.close();
}

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: false });
}

const rowTexts = (page) => page.$$eval('.suggest-pop .suggest-row', (rows) => rows.map((r) => `${r.className.match(/sg-\w+/)[0]}:${r.querySelector('.sg-title').textContent}`));

describe('suggestions', () => {
  it('a member gets song rows and the query row, moves with the keys, never searches videos; Enter opens the search page', async () => {
    const { context, page } = await openAs(member, '/', { clock: true });
    const field = page.locator('#tb-search input');
    await field.fill('am');
    await page.locator('.suggest-pop .sg-query').waitFor();
    assert.deepEqual(await rowTexts(page), ['sg-song:Amazing Grace', 'sg-query:am']);
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => window.__videoSearches), 0);
    await shot(page, 'suggest-member');

    for (let i = 0; i < 3; i++) await field.press('ArrowDown');
    assert.equal(await page.locator('.suggest-row.sel .sg-title').textContent(), 'am', 'Down stops at the last row');
    for (let i = 0; i < 3; i++) await field.press('ArrowUp');
    assert.equal(await page.locator('.suggest-row.sel').count(), 0, 'Up stops at the field');
    // Category words count here: "worship" finds more than six songs, six are shown.
    await field.fill('worship');
    await waitFor(async () => (await rowTexts(page)).length === 7, { what: 'six song rows and the query row' });
    await field.fill('am');
    await page.locator('.suggest-pop .sg-query .sg-title', { hasText: /^am$/ }).waitFor();
    await field.press('Enter');
    await page.locator('.search-page').waitFor();
    assert.equal(new URL(page.url()).pathname, '/search/am');
    assert.equal(await page.locator('.suggest-pop').count(), 0);
    await done(context);
  });

  it('Enter on a selected song row opens it; Escape closes the list', async () => {
    const { context, page } = await openAs(member, '/');
    const field = page.locator('#tb-search input');
    await field.fill('oceans');
    await page.locator('.suggest-pop .sg-song').waitFor();
    await field.press('Escape');
    await waitFor(async () => (await page.locator('.suggest-pop').count()) === 0, { what: 'the list to close' });
    await field.focus();
    await page.locator('.suggest-pop .sg-song').waitFor();
    await field.press('ArrowDown');
    await field.press('Enter');
    await waitFor(() => new URL(page.url()).pathname === `/song/${ids[22]}`, { what: 'the song page' });
    await done(context);
  });

  it('an administrator gets video rows after the pause, without the catalogue\'s own videos, and a video row opens its search', async () => {
    const { context, page } = await openAs(admin, '/', { clock: true });
    const field = page.locator('#tb-search input');
    await field.fill('god');
    await page.locator('.suggest-pop .sg-song').waitFor();
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => window.__videoSearches), 0, 'nothing before 350 ms');
    await page.clock.runFor(60);
    assert.equal(await page.evaluate(() => window.__videoSearches), 1);
    await page.locator('.suggest-pop .sg-video').first().waitFor();
    const rows = await rowTexts(page);
    assert.equal(rows[0], 'sg-song:Goodness of God');
    const videos = rows.filter((r) => r.startsWith('sg-video'));
    assert.equal(videos.length, 5);
    assert.ok(!videos.includes('sg-video:Goodness of God'), 'a video already in the catalogue is left out');
    assert.equal(rows.at(-1), 'sg-query:god');
    assert.ok(rows.includes(`sg-video:${HOSTILE}Holy & <b>Bold</b>`), 'markup in a video title shows as text');
    await shot(page, 'suggest-admin');

    await page.locator('.suggest-pop .sg-video').first().click();
    await page.locator('.yt-card .yt-row').first().waitFor();
    assert.equal(new URL(page.url()).pathname, '/search/wmk0Lx2Qv3A');
    assert.equal(await page.locator('.yt-card .yt-row .st-name').first().textContent(), 'Way Maker (Live)', 'the chosen video first');
    await done(context);
  });
});

describe('search page', () => {
  it('wide: filters, artists, cards and the member\'s request card; a category alone finds nothing here', async () => {
    const { context, page } = await openAs(member, '/search/grace');
    await page.locator('.search-page .song-card').first().waitFor();
    assert.equal(await page.locator('.search-count').textContent(), '1 result for “grace”');
    assert.equal(await page.locator('.artist-chip').count(), 1);
    assert.equal(await page.locator('.yt-card h3').textContent(), 'Can’t find this worship song?');
    await page.locator('[data-filter="songs"]').click();
    assert.equal(await page.locator('.artist-chip').count(), 0);
    await page.locator('[data-filter="artists"]').click();
    assert.equal(await page.locator('.song-card').count(), 0);
    assert.equal(await page.locator('.yt-card').count(), 0);
    assert.equal(await page.locator('.artist-chip').count(), 1);
    assert.equal(await page.evaluate(() => window.__videoSearches), 0);
    await page.locator('[data-filter="all"]').click();
    await page.locator('.yt-card a[href="/requests"]').click();
    await page.locator('.requests-page').waitFor();

    await page.goto(`${service.base}/search/${encodeURIComponent('contemporary')}`);
    await page.locator('.search-page .empty-note').waitFor();
    assert.equal(await page.locator('.song-card').count(), 0);
    await done(context);
  });

  it('narrow at 768 px: category matches, rows open songs, the field suggests', async () => {
    const { context, page } = await openAs(member, '/search/contemporary', { width: 768 });
    await page.locator('.m-search-page .m-search-row').first().waitFor();
    assert.equal(await page.locator('.m-search-row .m-title').first().textContent(), 'Oceans');
    assert.equal(await page.locator('.m-search input').inputValue(), 'contemporary');
    await shot(page, 'search-narrow');
    const field = page.locator('.m-search input');
    await field.fill('way');
    await page.locator('.suggest-pop .sg-song').waitFor();
    await field.press('Escape');
    await page.locator('.m-search-row').first().click();
    await waitFor(() => new URL(page.url()).pathname.startsWith('/song/'), { what: 'the song page' });
    await done(context);
  });

  it('links: a short link of a catalogue song opens it; streaming links offer a request or an upload', async () => {
    const { context, page } = await openAs(member, '/');
    await page.locator('#tb-search input').fill('https://YOUTU.BE/abcdef');
    await page.locator('#tb-search input').press('Enter');
    await waitFor(() => new URL(page.url()).pathname === `/song/${linkedSongId()}`, { what: 'the linked song' });
    await page.goto(`${service.base}/search/${encodeURIComponent('https://open.spotify.com/track/xyz')}`);
    await page.locator('.link-card a[href="/requests"]').waitFor();
    await context.close();

    const asAdmin = await openAs(admin, `/search/${encodeURIComponent('https://open.spotify.com/track/xyz')}`);
    await asAdmin.page.locator('.link-card a[href="/upload"]').waitFor();
    assert.equal(await asAdmin.page.locator('.link-card h3').textContent(), 'Spotify links are not supported');
    await done(asAdmin.context);
  });

  it('an administrator imports a video from the search card and lands on its song page', async () => {
    const { context, page } = await openAs(admin, '/search/reasons');
    const rows = page.locator('.yt-card .yt-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 8, 'the first 8 of 12 results');
    const line = await page.locator('.yt-row', { hasText: 'Way Maker (Live)' }).locator('.st-artist').textContent();
    assert.equal(line, 'Sinach · 5:02 · 1,234,567 views');
    assert.equal(await page.locator('.yt-row', { hasText: 'My Chains' }).locator('.st-artist').textContent(), 'Chris Tomlin - Topic · 4:31', 'no count for 0 views');
    await shot(page, 'search-admin-card');

    const row = page.locator('.yt-row', { hasText: '10,000 Reasons' });
    await row.locator('.yt-import').click();
    await waitFor(() => new URL(page.url()).pathname.startsWith('/song/'), { what: 'the imported song page' });
    const id = decodeURIComponent(new URL(page.url()).pathname.slice('/song/'.length));
    const song = (await admin.api.get(`/api/songs/${id}`)).data;
    assert.deepEqual([song.title, song.youtubeId], ['10,000 Reasons (Bless the Lord)', '10k0R34s0ns']);
    await page.locator('.toast', { hasText: 'Imported: 10,000 Reasons' }).waitFor();

    // Back on the search, the video now reads "In library" and opens the song.
    await page.goto(`${service.base}/search/reasons`);
    const imported = page.locator('.yt-row', { hasText: '10,000 Reasons' });
    await imported.locator('.req-status.approved').waitFor();
    await imported.click();
    await waitFor(() => new URL(page.url()).pathname === `/song/${id}`, { what: 'the song from its video row' });
    await done(context);
  });
});

describe('requests', () => {
  it('a member requests, an administrator approves and marks it added, the member sees the status and the notice', async () => {
    const asMember = await openAs(member, '/requests');
    const form = asMember.page.locator('.req-form');
    await form.locator('[name="title"]').fill(`Holy ${HOSTILE}`);
    await form.locator('[name="link"]').fill('javascript:alert(1)');
    await form.locator('button[type="submit"]').click();
    await asMember.page.locator('.req-row .req-status.pending').waitFor();
    assert.equal(await asMember.page.locator('.req-row .req-title').textContent(), `Holy ${HOSTILE}`);
    assert.equal(await asMember.page.locator('.req-row a[target="_blank"]').count(), 0, 'no Link button for a non-web link');
    assert.equal(await asMember.page.locator('.req-row [data-status]').count(), 0);
    assert.equal(await form.locator('[name="title"]').inputValue(), '', 'the form empties');

    const asAdmin = await openAs(admin, '/requests');
    const row = asAdmin.page.locator('.req-row', { hasText: 'Holy' });
    assert.match(await row.locator('.req-meta').textContent(), /^by Mia Member · /);
    await row.locator('[data-status="approved"]').click();
    await asAdmin.page.locator('.req-row .req-status.approved').waitFor();
    await shot(asAdmin.page, 'requests-admin');
    await asAdmin.page.locator('.req-row [data-status="added"]').click();
    await asAdmin.page.locator('.req-row .req-status.added').waitFor();
    assert.equal(await asAdmin.page.locator('.req-row [data-status]').count(), 0, 'added is final');
    await done(asAdmin.context);

    await asMember.page.reload();
    await asMember.page.locator('.req-row .req-status.added').waitFor();
    await waitFor(async () => (await asMember.page.locator('.bell-badge:not([hidden])').count()) > 0, { what: 'the unread badge' });
    await asMember.page.locator('.tb-bell').click();
    await asMember.page.locator('.notif-row', { hasText: 'was added to the catalogue' }).waitFor();
    assert.equal(await asMember.page.locator('.notif-row', { hasText: 'was approved' }).count(), 1);
    await shot(asMember.page, 'requests-bell');
    await done(asMember.context);
  });
});
