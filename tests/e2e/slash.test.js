// Slash chords and the metre on the song page, in Chromium against the real song service: a
// recording of G–D/F#–Em–C with its bass line, made here and analysed by the engine with the
// detailed vocabulary, must read "D/F#" everywhere the page names chords, in French too, move
// its bass when transposed, take a bass from the editor, and read the same after a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, newContext, signIn, startService, tempDir, waitFor } from './harness.js';
import { adminUser, uploadSong } from './player-fixtures.js';
import { stereoWav } from './intake-fixtures.js';
import { progression } from '../../engine/js/synth.js';
import { Analyzer } from '../../engine/js/analyzer.js';

const RATE = 22050;
// Right hand in the middle of the keyboard, the left hand's bass an octave and more below.
const SONG = [
  ['G', [43, 55, 59, 62]],
  ['D/F#', [42, 57, 62, 66]],
  ['Em', [40, 55, 59, 64]],
  ['C', [36, 55, 60, 64]],
];

let service, browser, admin, song, analysed, wavFile;

before(async () => {
  service = await startService();
  browser = await launchBrowser();
  admin = await adminUser(service.base);
  const { samples } = progression(SONG, 32, RATE, 120);
  wavFile = path.join(tempDir(), 'walk-down.wav');
  fs.writeFileSync(wavFile, stereoWav(samples, RATE));
  const record = await Analyzer.analyze(samples, RATE, { vocabulary: 'extended' });
  analysed = record;
  song = await uploadSong(service.base, admin, {
    title: 'Walk Down',
    chords: record.chords,
    wav: stereoWav(samples, RATE),
    // The engine's record as it stands, its metre, first downbeat and ranked alternatives too.
    analysis: {
      bpm: record.bpm, key: record.key, duration: record.duration, beats: record.beats, chords: record.chords,
      timeSignature: record.timeSignature, downbeat: record.downbeat, alternatives: record.alternatives, vocabulary: record.vocabulary,
    },
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

async function songPage({ width = 1280, height = 860, lang = 'en', user = admin } = {}) {
  const ctx = await newContext(browser, { width, height });
  await ctx.addInitScript((l) => {
    try {
      const prefs = JSON.parse(localStorage.getItem('tonalia.prefs') || '{}');
      localStorage.setItem('tonalia.prefs', JSON.stringify({ ...prefs, lang: l }));
    } catch {
      // about:blank has no storage.
    }
  }, lang);
  if (user) await signIn(ctx, service.base, user);
  const page = await ctx.newPage();
  await page.goto(`${service.base}/song/${song.id}`);
  await page.waitForFunction(() => document.querySelectorAll('.beat-cell, .mpill').length > 0, null, { timeout: 30_000 });
  return { ctx, page };
}

const chips = (page) => page.$$eval('[data-song-chords] .cp-chip', (els) => els.map((e) => e.textContent));
const text = (page, sel) => page.locator(sel).first().textContent();
const until = (page, sel, want) =>
  waitFor(async () => (await page.locator(sel).first().textContent()) === want, { what: `${sel} to read "${want}"` });

test('the engine hears the walk-down, and the page names D/F# with its bass, in both languages and transposed', async () => {
  assert.ok(analysed.chords.includes('D/F#'), `the analysis reads ${[...new Set(analysed.chords)].join(' ')}`);
  const { ctx, page } = await songPage();
  try {
    assert.deepEqual(await chips(page), ['G', 'D/F#', 'Em', 'C']);
    await page.click('[data-song-chords] .cp-chip[data-chord="D/F#"]');
    await until(page, '[data-cur-name]', 'D/F#');
    assert.equal(await text(page, '[data-cur-sub]'), 'D major, bass F#');
    assert.equal(await text(page, '.pbc-name'), 'D/F#');
    // The piano diagram gives the bass to the left hand.
    assert.equal(await page.locator('[data-cur-dg] .piano-diagram.has-bass .bass-mark').count(), 1);
    assert.ok((await page.$$eval('.pw-cell', (els) => els.map((e) => e.textContent))).includes('D/F#'));
    // Bar lines from the first downbeat the engine found, a bar of four after another.
    const bars = await page.$$eval('.pw-cell', (els) => els.map((e, i) => (e.classList.contains('barline') ? i : -1)).filter((i) => i >= 0));
    assert.equal(bars[0], analysed.downbeat || 4);
    assert.ok(bars.every((b, k) => k === 0 || b - bars[k - 1] === 4), `bar lines at ${bars.join(',')}`);

    await page.click('[data-tr-step="1"]');
    await page.click('[data-tr-step="1"]');
    await until(page, '[data-cur-name]', 'E/G#');
    assert.deepEqual(await chips(page), ['A', 'E/G#', 'F#m', 'D']);
    assert.equal(await text(page, '[data-cur-sub]'), 'E major, bass G#');

    // The guitar has a common E/G# shape (G# on the low string): nothing to add beneath. The
    // ukulele has none: its E shape, with the bass named beneath.
    await page.click('[data-instr="guitar"]');
    await page.waitForSelector('[data-cur-dg] .fret-diagram');
    assert.equal(await page.locator('[data-cur-dg] .dg-bass').count(), 0);
    await page.click('[data-instr="ukulele"]');
    await until(page, '[data-cur-dg] .dg-bass', 'bass: G#');
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }

  const fr = await songPage({ lang: 'fr' });
  try {
    await waitFor(async () => (await chips(fr.page)).join(' ') === 'Sol Ré/Fa# Mim Do', { what: 'the French chips' });
    await fr.page.click('[data-song-chords] .cp-chip[data-chord="D/F#"]');
    await until(fr.page, '[data-cur-name]', 'Ré/Fa#');
    assert.equal(await text(fr.page, '[data-cur-sub]'), 'Ré majeur, basse Fa#');
    await fr.page.click('[data-instr="ukulele"]');
    await until(fr.page, '[data-cur-dg] .dg-bass', 'basse : Fa#');
    assert.deepEqual(fr.ctx.pageErrors, []);
  } finally {
    await fr.ctx.close();
  }
});

test('the narrow page shows the slash chord and groups its beats by bar', async () => {
  const { ctx, page } = await songPage({ width: 768, height: 1024 });
  try {
    const pills = await page.$$eval('.mpill', (els) => els.map((e) => e.textContent));
    assert.ok(pills.includes('D/F#'));
    const bars = await page.$$eval('.mbar', (els) => els.map((e) => e.querySelectorAll('.mpill').length));
    // Bars of four from the engine's first downbeat, the beats before it a pickup.
    if (analysed.downbeat) assert.equal(bars[0], analysed.downbeat);
    assert.ok(bars.slice(analysed.downbeat ? 1 : 0, -1).every((n) => n === 4), `bars of ${bars.join(',')}`);
    assert.equal(bars.reduce((a, b) => a + b, 0), pills.length);
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('an administrator sets a bass in the editor, and a reload agrees', async () => {
  const { ctx, page } = await songPage();
  try {
    await page.click('[data-edit]');
    // The first run of G: give it B in the bass.
    const first = analysed.chords.indexOf('G');
    await page.click(`.pw-cell[data-slot="${first}"]`);
    const pop = page.locator('.popover.chord-editor');
    assert.equal(await pop.locator('[data-r].sel').textContent(), 'G');
    assert.equal(await pop.locator('[data-b].sel').textContent(), 'none');
    await pop.locator('[data-b="11"]').click();
    await pop.locator('[data-apply]').click();
    await waitFor(async () => (await page.locator('.popover').count()) === 0, { what: 'the editor to close' });

    const stored = (await admin.api.get(`/api/songs/${song.id}`)).data.chords;
    assert.equal(stored[first], 'G/B');
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('.beat-cell').length > 0, null, { timeout: 30_000 });
    assert.deepEqual(await page.$$eval('.beat-cell', (els) => els.map((e) => e.textContent)), stored);
    assert.deepEqual(await chips(page), [...new Set(stored.filter((c) => c !== 'N.C.'))]);

    // The editor opened on the slash chord preselects its bass.
    await page.click('[data-edit]');
    await page.click(`.pw-cell[data-slot="${first}"]`);
    assert.equal(await pop.locator('[data-b].sel').textContent(), 'B');
    await pop.locator('[data-cancel]').click();

    // The run of D/F# offers what the engine also heard there, best first; one click takes it.
    const at = stored.indexOf('D/F#');
    let run = -1;
    for (let i = 0; i <= at; i++) if (i === 0 || stored[i] !== stored[i - 1]) run++;
    const offered = analysed.alternatives[run].map((a) => a.label);
    await page.click(`.pw-cell[data-slot="${at}"]`);
    assert.deepEqual(await pop.locator('.alt-pick .alt-name').allTextContents(), offered);
    await pop.locator('.alt-pick').first().click();
    await waitFor(async () => (await page.locator('.popover').count()) === 0, { what: 'the editor to close' });
    const after = (await admin.api.get(`/api/songs/${song.id}`)).data.chords;
    assert.equal(after[at], offered[0]);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('.beat-cell').length > 0, null, { timeout: 30_000 });
    assert.deepEqual(await page.$$eval('.beat-cell', (els) => els.map((e) => e.textContent)), after);
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('a song in 3/4 draws its bar lines every three beats', async () => {
  const res = await admin.api.patch(`/api/songs/${song.id}`, { timeSignature: '3/4' });
  assert.equal(res.status, 200, JSON.stringify(res.data));
  const { ctx, page } = await songPage();
  try {
    const bars = await page.$$eval('.pw-cell', (els) => els.map((e, i) => (e.classList.contains('barline') ? i : -1)).filter((i) => i >= 0));
    assert.ok(bars.length >= 6);
    assert.ok(bars.every((b, k) => k === 0 || b - bars[k - 1] === 3), `bar lines at ${bars.join(',')}`);
    assert.equal(await text(page, '.cp-info-row:nth-child(3) b'), '3/4');
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
    await admin.api.patch(`/api/songs/${song.id}`, { timeSignature: '4/4' });
  }
});

test('a recording added through the add-song page is analysed in detail and its song page reads D/F#', async () => {
  const ctx = await newContext(browser, { width: 1280, height: 860 });
  try {
    await signIn(ctx, service.base, admin);
    const page = await ctx.newPage();
    await page.goto(`${service.base}/upload`);
    await page.locator('#dz').waitFor({ timeout: 30_000 });
    await page.setInputFiles('#file-input', wavFile);
    await page.locator('#save-form').waitFor({ timeout: 60_000 });
    await page.fill('#title', 'Walk Down, added');
    await page.click('#save-form button[type="submit"]');
    await waitFor(() => /^\/song\/[^/]+$/.test(new URL(page.url()).pathname), { timeout: 20_000, what: 'the song page' });
    const id = new URL(page.url()).pathname.split('/')[2];
    const stored = (await admin.api.get(`/api/songs/${id}`)).data;
    assert.ok(stored.chords.includes('D/F#'), `stored ${[...new Set(stored.chords)].join(' ')}`);
    await waitFor(async () => (await chips(page)).includes('D/F#'), { timeout: 30_000, what: 'D/F# among the chords used' });
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});
