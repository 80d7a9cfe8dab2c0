// Sets in Chromium against the real song service: a set prepared with keys and notes, reordered,
// played on stage with the keys foot pedals send, printed in Nashville numbers, exported as
// ChordPro and read back, shared with someone who is not signed in, and the same in French.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, newContext, signIn, startService, waitFor, toastContext } from './harness.js';
import { adminUser, progression, uploadSong } from './player-fixtures.js';
import { parseChordPro, compareChart } from '../../client/charts/chordpro.js';

const shots = process.env.SELVARO_SHOTS || join(tmpdir(), 'selvaro-sets-shots');
let service, browser, admin, songs, setId;

before(async () => {
  mkdirSync(shots, { recursive: true });
  service = await startService();
  browser = await chromium.launch({
    executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required'],
  });
  admin = await adminUser(service.base);
  const verse = ['G', 'D', 'Em', 'C'];
  songs = [
    await uploadSong(service.base, admin, { title: 'Opening Song', key: 'G', chords: progression(verse, 4, 64) }),
    await uploadSong(service.base, admin, { title: 'Middle Song', key: 'C', chords: progression(['C', 'F', 'G', 'C'], 4, 48) }),
    await uploadSong(service.base, admin, { title: 'Closing Song', key: 'D', chords: progression(['D', 'A', 'Bm', 'G'], 4, 48) }),
  ];
  const set = await admin.api.post('/api/setlists', { name: 'Sunday 9am' });
  setId = set.data.id;
  for (const s of songs) await admin.api.post(`/api/setlists/${setId}/songs`, { songId: s.id });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// A signed-in page of the set's owner, with the print dialog and the wake lock stubbed so the
// test can see that they were asked for.
async function ownerPage({ lang, width = 1280, height = 800 } = {}) {
  const context = await toastContext(browser, { width, height, acceptDownloads: true });
  await context.addInitScript((l) => {
    try {
      if (l && !localStorage.getItem('tonalia.prefs')) localStorage.setItem('tonalia.prefs', JSON.stringify({ lang: l }));
    } catch { /* about:blank has no storage */ }
    window.print = () => { window.__printed = (window.__printed || 0) + 1; };
    window.__wake = [];
    Object.defineProperty(navigator, 'wakeLock', {
      value: { request: async (type) => { const lock = { type, released: false, release: async () => { lock.released = true; } }; window.__wake.push(lock); return lock; } },
    });
  }, lang ?? null);
  await signIn(context, service.base, admin);
  const page = await context.newPage();
  return { context, page };
}

const setEntries = async () => (await admin.api.get(`/api/setlists/${setId}`)).data.entries;
const stageTitle = (page) => page.textContent('[data-stage-title]');

test('a set is prepared with keys and notes, reordered, and played on stage by page keys and arrows', async () => {
  const { context, page } = await ownerPage();
  await page.goto(`${service.base}/set/${setId}`);
  await page.waitForSelector('.set-entry');
  // Key of the first song: two up, from G to A; a note with markup stays text.
  await page.click('.set-entry[data-entry="0"] .key-chip:text-is("A")');
  await waitFor(async () => (await setEntries())[0].transpose === 2, { what: 'the key saved' });
  await page.fill('[data-note="0"]', '<b>start soft</b>, 2× chorus');
  await page.locator('[data-note="0"]').blur();
  await waitFor(async () => (await setEntries())[0].note === '<b>start soft</b>, 2× chorus', { what: 'the note saved' });
  // Reorder by the keyboard: the last song moves up one place.
  await page.click('[data-move="2:-1"]');
  await waitFor(async () => (await setEntries()).map((e) => e.song.title).join() === 'Opening Song,Closing Song,Middle Song', { what: 'the new order' });
  // Remove and undo.
  await page.click('[data-remove="1"]');
  await waitFor(async () => (await setEntries()).length === 2, { what: 'the entry removed' });
  await page.click('[data-undo]');
  await waitFor(async () => (await setEntries()).map((e) => e.song.title).join() === 'Opening Song,Closing Song,Middle Song', { what: 'the entry back in place' });
  await page.waitForSelector('.set-entry[data-entry="2"]');
  await page.screenshot({ path: join(shots, 'set-page-en.png'), fullPage: true });

  await page.click('[data-act="play"]');
  await page.waitForSelector('[data-stage-title]');
  assert.equal(await stageTitle(page), 'Opening Song');
  assert.equal(await page.textContent('[data-stage-pos]'), '1/3');
  assert.equal(await page.textContent('[data-stage-note]'), '<b>start soft</b>, 2× chorus');
  assert.match(await page.textContent('.stage-key'), /A maj/);
  assert.match(await page.textContent('[data-stage-following]'), /Closing Song · D maj/);
  assert.equal(await page.textContent('[data-stage-now]'), 'A', 'chords in the set key');
  assert.ok(await page.evaluate(() => window.__wake.length >= 1 && window.__wake[0].type === 'screen'), 'the screen is kept awake');
  assert.equal(await page.locator('.sidebar:visible').count(), 0, 'no side bars on stage');
  await page.screenshot({ path: join(shots, 'stage-en.png') });

  // Space plays: the current bar moves with the recording.
  await page.keyboard.press('Space');
  await waitFor(() => page.evaluate(() => Number(document.querySelector('.stage-cell.now')?.dataset.beat ?? -1) >= 2), { what: 'the chart following the recording' });
  await page.keyboard.press('Space');

  const moves = [['PageDown', 'Closing Song'], ['ArrowRight', 'Middle Song'], ['PageUp', 'Closing Song'], ['ArrowLeft', 'Opening Song'], ['Enter', 'Closing Song']];
  for (const [key, title] of moves) {
    await page.keyboard.press(key);
    await waitFor(async () => (await stageTitle(page)) === title, { what: `${key} to ${title}` });
  }
  await page.keyboard.press('?');
  await page.waitForSelector('[data-stage-help]');
  await page.keyboard.press('PageDown'); // closes the help first
  await page.waitForSelector('[data-stage-help]', { state: 'detached' });
  await page.keyboard.press('PageDown');
  await waitFor(async () => (await stageTitle(page)) === 'Middle Song', { what: 'the last song' });
  assert.match(await page.textContent('[data-stage-following]'), /Last song of the set/);
  await page.keyboard.press('PageDown');
  await page.waitForSelector('[data-stage-end]');
  assert.match(await page.textContent('[data-stage-end] h1'), /End of set/);
  await page.click('[data-stage-back]');
  await page.waitForSelector('.set-entry');
  // One hold for the whole set, let go once the set is left.
  assert.equal(await page.evaluate(() => window.__wake.length), 1);
  await waitFor(() => page.evaluate(() => window.__wake.every((l) => l.released)), { what: 'the wake lock let go off stage' });
  assert.deepEqual(context.pageErrors, []);
  await context.close();
});

test('a song whose recording cannot play counts a bar in and scrolls; a removed song is skipped', async () => {
  const gone = await uploadSong(service.base, admin, { title: 'Gone Song', chords: progression(['C', 'G'], 4, 16) });
  const set = (await admin.api.post('/api/setlists', { name: 'Count-in' })).data;
  await admin.api.patch(`/api/setlists/${set.id}`, { entries: [{ songId: gone.id }, { songId: songs[1].id }] });
  const cookie = [...admin.api.jar].map(([k, v]) => `${k}=${v}`).join('; ');
  const removed = await fetch(`${service.base}/api/songs/${gone.id}`, { method: 'DELETE', headers: { Cookie: cookie, 'X-Requested-With': 'XMLHttpRequest' } });
  assert.equal(removed.status, 200);
  const { context, page } = await ownerPage();
  await context.route(/\/audio\//, (r) => r.abort());
  await page.goto(`${service.base}/set/${set.id}`);
  await page.waitForSelector('.set-entry.removed');
  await page.click('[data-act="play"]');
  await page.waitForSelector('[data-stage-title]');
  assert.equal(await stageTitle(page), 'Middle Song', 'the removed song is skipped');
  assert.equal(await page.textContent('[data-stage-pos]'), '1/1');
  await waitFor(async () => /cannot be played|No recording/.test(await page.textContent('[data-stage-mode]')), { what: 'the count-in notice' });
  await page.keyboard.press('Space');
  await page.waitForSelector('[data-stage-count]:not([hidden])');
  // 120 BPM: one bar counted in two seconds, then the chart moves on its own.
  await waitFor(() => page.evaluate(() => Number(document.querySelector('.stage-cell.now')?.dataset.beat ?? -1) >= 4), { what: 'the chart scrolling without audio', timeout: 20_000 });
  await context.close();
});

test('Nashville numbers in print, a ChordPro export read back, and a share link for someone signed out', async () => {
  const { context, page } = await ownerPage();
  await page.goto(`${service.base}/set/${setId}`);
  await page.waitForSelector('[data-chord-names]');
  await page.selectOption('[data-chord-names]', 'nashville');
  await page.click('[data-act="print"]');
  await waitFor(() => page.evaluate(() => window.__printed === 1), { what: 'the print dialog' });
  const printed = await page.evaluate(() => [...document.querySelectorAll('.print-set-host .ps-song')].map((s) => ({
    title: s.querySelector('h2').textContent,
    facts: s.querySelector('.ps-facts').textContent,
    cells: [...s.querySelectorAll('.pc-cell')].slice(0, 8).map((c) => c.textContent).join(' '),
  })));
  assert.deepEqual(printed.map((p) => p.title), ['Opening Song', 'Closing Song', 'Middle Song']);
  assert.match(printed[0].facts, /Key A maj · Tempo 120 BPM · Time 4\/4/);
  assert.equal(printed[0].cells, '1 . . . 5 . . .');
  await page.emulateMedia({ media: 'print' });
  await page.screenshot({ path: join(shots, 'set-print-nashville.png'), fullPage: true });
  await page.emulateMedia({ media: 'screen' });

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-act="export"]')]);
  const text = readFileSync(await download.path(), 'utf8');
  const chart = parseChordPro(text);
  assert.equal(chart.ok, true);
  assert.deepEqual(chart.songs.map((s) => [s.title, s.key]), [['Opening Song', 'A'], ['Closing Song', 'D'], ['Middle Song', 'C']]);
  const full = (await admin.api.get(`/api/songs/${songs[0].id}`)).data;
  assert.deepEqual(compareChart(chart, full).differences, [], 'the chart comes home as the song’s chords');

  await page.click('[data-act="share"]');
  await page.click('[data-make]');
  const url = await page.inputValue('[data-url]');
  assert.match(url, /\/shared\/[A-Za-z0-9_-]{43}$/);
  const stranger = await newContext(browser);
  const visit = await stranger.newPage();
  await visit.goto(url);
  await visit.waitForSelector('[data-shared-set]');
  assert.equal(await visit.textContent('.set-name-text'), 'Sunday 9am');
  const rows = await visit.$$eval('.set-entry .se-title', (els) => els.map((e) => e.textContent));
  assert.deepEqual(rows, ['Opening Song', 'Closing Song', 'Middle Song']);
  assert.match(await visit.textContent('.se-note-text'), /<b>start soft<\/b>/);
  assert.equal(await visit.locator('[data-note], [data-remove], [data-move]').count(), 0, 'nothing to edit');
  await visit.screenshot({ path: join(shots, 'shared-en.png'), fullPage: true });
  // A song opens in the key the set plays it in, for someone not signed in.
  await visit.click('.set-entry .se-title >> nth=0');
  await waitFor(async () => (await visit.textContent('[data-cur-name]').catch(() => '')) === 'A', { what: 'the first song in A' });
  await visit.goBack();
  await visit.waitForSelector('[data-shared-set]');

  await page.click('[data-revoke]');
  await visit.reload();
  await visit.waitForSelector('[data-shared-missing]');
  assert.deepEqual(stranger.pageErrors, []);
  await stranger.close();
  await context.close();
});

test('the song page: sections where the music repeats, named by an administrator, and Nashville numbers on the page and in print', async () => {
  const { context, page } = await ownerPage();
  await page.goto(`${service.base}/song/${songs[0].id}`);
  await page.waitForSelector('[data-cur-name]');
  // Four bars of G D Em C played four times: two sections of eight bars, both A.
  assert.deepEqual(await page.$$eval('.pw-sec', (els) => els.map((e) => e.textContent)), ['A', 'A']);
  await page.click('.cp-more');
  await page.click('.menu-item:has-text("Name sections")');
  await page.fill('[data-name-sections] input[name="A"]', 'Verse');
  await page.click('[data-name-sections] button[type="submit"]');
  await waitFor(async () => (await page.$$eval('.pw-sec', (els) => els.map((e) => e.textContent))).join() === 'Verse,Verse', { what: 'the named sections' });
  assert.deepEqual((await admin.api.get(`/api/songs/${songs[0].id}`)).data.sectionNames, { A: 'Verse' });
  // The second section's button plays from its first beat: bar 9.
  await page.click('.pw-sec >> nth=1');
  const currentBeat = () => page.evaluate(() => {
    const cells = [...document.querySelectorAll('.pw-cell')];
    const at = cells.findIndex((c) => c.classList.contains('current'));
    return at < 0 ? null : document.querySelectorAll('.pw-num')[at].textContent;
  });
  await waitFor(async () => (await currentBeat()) === '33', { what: 'the seek to beat 33, bar 9' });

  await page.click('.cp-more');
  await page.click('.menu-item:has-text("Nashville numbers")');
  await waitFor(async () => (await page.textContent('[data-cur-name]')).trim() !== 'G', { what: 'numbers on the page' });
  assert.match(await page.textContent('[data-song-chords]'), /1.*5.*6m.*4/s);
  await page.click('.cp-more');
  await page.click('.menu-item:has-text("Print")');
  const sheet = await page.textContent('.print-sheet .print-lines');
  assert.match(sheet, /^\| 1 +\. +\. +\. +\| 5 /);
  await page.screenshot({ path: join(shots, 'song-page-nashville.png') });
  // The same preference reaches the cards (songs in G: explore's trending cards need plays).
  await page.goto(`${service.base}/keys/G`);
  await page.waitForSelector('.chord-chip');
  assert.ok((await page.$$eval('.chord-chip', (els) => els.map((e) => e.textContent))).includes('6m'));
  assert.deepEqual(context.pageErrors, []);
  await context.close();
});

test('in French, narrow: the set page, stage mode and its end', async () => {
  const { context, page } = await ownerPage({ lang: 'fr', width: 390, height: 844 });
  await page.goto(`${service.base}/set/${setId}`);
  await page.waitForSelector('[data-act="play"]');
  assert.match(await page.textContent('[data-act="play"]'), /Jouer la liste/);
  await page.screenshot({ path: join(shots, 'set-page-fr-narrow.png'), fullPage: true });
  await page.click('[data-act="play"]');
  await page.waitForSelector('[data-stage-title]');
  assert.match(await page.textContent('.stage-key'), /Tonalité/);
  await page.screenshot({ path: join(shots, 'stage-fr-narrow.png') });
  await page.goto(`${service.base}/set/${setId}/stage/9`);
  await page.waitForSelector('[data-stage-end]');
  assert.match(await page.textContent('[data-stage-end] h1'), /Fin de la liste/);
  assert.deepEqual(context.pageErrors, []);
  await context.close();
});
