// Re-analysing every uploaded song from the administration panel in Chromium against the real
// service: started, the page closed mid-way, taken up again and finished. Every song is at every
// moment either wholly re-analysed or as it was, and a recording that cannot be decoded is set
// aside with its reason while the others go on.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, newContext, openPage, signIn, startService, waitFor } from './harness.js';
import { adminUser, progression, synthWav, uploadSong } from './player-fixtures.js';
import { stereoWav } from './intake-fixtures.js';

const BEAT = 0.5;
const TITLES = ['First', 'Second', 'Broken', 'Fourth', 'Fifth'];
// What the songs held before: chords "edited by hand" that the recordings do not play.
const OLD = ['E', 'E', 'E', 'E'];

describe('re-analysing all uploaded songs', () => {
  let service, admin, browser, context;
  const songs = new Map();

  before(async () => {
    service = await startService();
    admin = await adminUser(service.base);
    for (const title of TITLES) {
      const chords = progression(['C', 'G', 'Am', 'F'], 4, 32);
      const wav = title === 'Broken' ? stereoWav(new Float32Array(0), 44100) : synthWav({ chords, beat: BEAT });
      const analysis = { bpm: 120, key: 'E', duration: 2, beats: [0, 0.5, 1, 1.5], chords: OLD };
      const song = await uploadSong(service.base, admin, { title, wav, analysis });
      songs.set(song.id, title);
    }
    browser = await launchBrowser();
    context = await newContext(browser, { width: 1280, height: 900 });
    await signIn(context, service.base, admin);
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  const state = async () => (await admin.api.get('/api/admin/reanalysis')).data;
  // Every song either re-analysed whole (the detailed vocabulary, the recording's chords) or
  // untouched (the old chords, no vocabulary): never new chords beside old timing or the reverse.
  async function checkWhole() {
    const done = [];
    for (const [id, title] of songs) {
      const song = (await admin.api.get(`/api/songs/${id}`)).data;
      if (song.vocabulary === 'extended') {
        assert.ok(song.beats.length > 16, title);
        assert.equal(song.chords.length, song.beats.length, title);
        const heard = new Set(song.chords);
        for (const c of ['C', 'G', 'Am', 'F']) assert.ok(heard.has(c), `${title} reads ${c}: ${[...heard]}`);
        assert.equal(song.alternatives.length > 0, true, title);
        done.push(title);
      } else {
        assert.deepEqual([song.chords, song.beats, song.key], [OLD, [0, 0.5, 1, 1.5], 'E'], title);
      }
    }
    return done;
  }

  it('starts, stops with the closed page, resumes where it stood and finishes', async () => {
    let page = await openPage(context, service.base, '/admin/songs');
    await page.locator('[data-ra-start]').click();
    await page.locator('[data-ra-confirm]').click();
    await waitFor(async () => (await state()).done >= 1, { timeout: 120_000, what: 'a first song re-analysed' });
    await page.close();

    const stopped = await state();
    assert.equal(stopped.run.finishedAt, null, 'the run stays open');
    assert.equal(stopped.run.vocabulary, 'extended', 'the default chord detail');
    const before = await checkWhole();
    assert.ok(before.length >= 1 && before.length < 4, `part of the songs: ${before}`);
    // Whatever the closed page was busy with is not stored later.
    const settled = JSON.stringify(await checkWhole());
    assert.equal(JSON.stringify(await checkWhole()), settled);

    page = await openPage(context, service.base, '/admin/songs');
    const resume = page.locator('[data-ra-resume]');
    await resume.waitFor({ timeout: 30_000 });
    assert.match(await page.locator('.ra-summary').textContent(), new RegExp(`^${stopped.done} of 5 songs re-analysed`));
    await resume.click();
    await page.locator('[data-ra-start]').waitFor({ timeout: 300_000 });

    const finished = await state();
    assert.equal(typeof finished.run.finishedAt, 'number');
    assert.deepEqual([finished.total, finished.done], [5, 4]);
    assert.deepEqual(finished.failures.map((f) => f.title), ['Broken']);
    assert.deepEqual((await checkWhole()).sort(), ['Fifth', 'First', 'Fourth', 'Second']);
    // The page is drawn again from the fresh catalogue, with the run's outcome.
    await page.locator('.ra-summary', { hasText: /4 of 5 songs re-analysed · 1 failed/ }).waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.ra-failures li a').textContent(), 'Broken');
    assert.equal(await page.locator('.admin-song', { hasText: 'First' }).locator('text=E maj').count(), 0, 'the catalogue shows the new key');
    assert.deepEqual(context.pageErrors, []);
  });
});
