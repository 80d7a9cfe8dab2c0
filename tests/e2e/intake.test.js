// Adding songs in Chromium against the real song service: synthesised recordings with a known
// progression, dropped or picked on the add-song page, analysed, reviewed and saved; the bulk
// upload with a broken file in the middle; the upload limit; who may open the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { agreement, C_G_AM_F } from '../../engine/js/synth.js';
import { launchBrowser, newContext, openPage, registerUser, signIn, startService, tempDir, waitFor } from './harness.js';
import { stereoWav, writeRecording } from './intake-fixtures.js';

const BPM = 100;
const SECONDS = 20;
const WIDE = { width: 1280, height: 900 };
const shots = process.env.SELVARO_SHOTS;

let browser;
let dir;
let recording;

before(async () => {
  dir = tempDir('selvaro-intake-');
  recording = writeRecording(dir, 'My_Song--live', {
    chords: C_G_AM_F,
    seconds: SECONDS,
    bpm: BPM,
    encodings: ['mp3', 'ogg', 'flac'],
  });
  fs.writeFileSync(path.join(dir, 'broken.mp3'), 'ID3 but nothing an audio decoder can read');
  fs.writeFileSync(path.join(dir, 'empty.mp3'), '');
  fs.writeFileSync(path.join(dir, 'no-length.wav'), stereoWav(new Float32Array(0), 44100));
  fs.copyFileSync(recording.files.mp3, path.join(dir, '_-_.mp3'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Records every width of the progress bar and every label text the page shows.
function watchProgress(page) {
  return page.evaluate(() => {
    window.__seen = { widths: [], labels: [] };
    const note = () => {
      const bar = document.getElementById('up-bar');
      const label = document.getElementById('up-label');
      if (bar?.style.width && window.__seen.widths.at(-1) !== bar.style.width) window.__seen.widths.push(bar.style.width);
      if (label && window.__seen.labels.at(-1) !== label.textContent) window.__seen.labels.push(label.textContent);
    };
    new MutationObserver(note).observe(document.getElementById('app'), {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
}

// A real drop: a DataTransfer holding the files, dispatched over the zone as a drag would.
async function dropFiles(page, files) {
  const payload = files.map((f) => ({ name: path.basename(f), b64: fs.readFileSync(f).toString('base64') }));
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, b64 } of list) {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const zone = document.getElementById('dz');
    zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, payload);
}

const chips = (page) => page.locator('.chord-chip.lg').allTextContents();

// Plays the opened song for a few seconds: away from the bar lines (where the analysed beat
// grid may lead or lag the recording by up to a beat), the chord shown is the chord sounding.
async function playsInTime(page) {
  await page.waitForFunction(() => document.querySelector('audio')?.readyState >= 2, null, { timeout: 30_000 });
  await page.click('[data-play]');
  const samples = [];
  await waitFor(
    async () => {
      samples.push(
        await page.evaluate(() => ({
          t: document.querySelector('audio').currentTime,
          shown: document.querySelector('[data-cur-name]')?.textContent,
        })),
      );
      return samples.at(-1).t > 5.5;
    },
    { timeout: 30_000, interval: 100, what: 'five seconds of playback' },
  );
  await page.click('[data-play]');
  const bar = (4 * 60) / BPM;
  const clear = samples.filter(({ t }) => Math.abs(t / bar - Math.round(t / bar)) * bar > 0.7);
  const wrong = clear.filter(({ t, shown }) => shown !== C_G_AM_F[Math.floor(t / bar) % C_G_AM_F.length][0]);
  assert.deepEqual(wrong, [], 'the chord shown is the chord sounding');
  assert.ok(new Set(clear.map((x) => x.shown)).size >= 2, `the chord changed: ${JSON.stringify(samples)}`);
}

describe('adding songs as an administrator', () => {
  let service;
  let admin;
  let context;

  before(async () => {
    service = await startService();
    admin = await registerUser(service.base, { name: 'Grace Admin' });
    context = await newContext(browser, WIDE);
    await signIn(context, service.base, admin);
  });
  after(async () => {
    await context?.close();
    await service?.stop();
  });

  for (const [format, how] of [['wav', 'drop'], ['mp3', 'picker'], ['ogg', 'picker'], ['flac', 'picker']]) {
    it(`analyses and saves a ${format.toUpperCase()} recording (${how})`, async () => {
      const file = recording.files[format];
      const page = await openPage(context, service.base, '/upload');
      await page.locator('#dz').waitFor();
      await watchProgress(page);
      if (how === 'drop') await dropFiles(page, [file]);
      else await page.setInputFiles('#file-input', file);

      await page.locator('#save-form').waitFor({ timeout: 30_000 });
      const seen = await page.evaluate(() => window.__seen);
      assert.equal(seen.labels[0], 'Decoding audio…');
      assert.ok(seen.labels.some((l) => /^Detecting beats and chords… \d+%$/.test(l)), seen.labels.join(' | '));
      const percents = seen.widths.map((w) => Number.parseInt(w, 10));
      assert.ok(percents.length >= 3, `the bar moved: ${seen.widths}`);
      assert.deepEqual([...percents].sort((a, b) => a - b), percents, 'the bar only grows');
      assert.equal(percents.at(-1), 100);

      assert.equal(await page.locator('.intake-review h3').textContent(), 'Analysis complete ✓');
      const figures = await page.locator('.analysis-stats .stat-value').allTextContents();
      assert.equal(figures[0], 'C');
      assert.ok(Math.abs(Number(figures[1]) - BPM) <= 2, `tempo ${figures[1]}`);
      assert.equal(figures[3], `0:${SECONDS}`);
      // The line reads C G Am F over and over, whatever the edges of the recording hold.
      const line = (await chips(page)).filter((c) => c !== 'N.C.');
      const start = line.indexOf('C');
      assert.deepEqual(line.slice(start, start + 8), ['C', 'G', 'Am', 'F', 'C', 'G', 'Am', 'F']);
      assert.equal(await page.inputValue('#title'), 'My Song live');
      assert.equal(await page.inputValue('#category'), 'Praise & Worship');
      if (shots && format === 'wav') await page.screenshot({ path: path.join(shots, 'intake-review-wide.png'), fullPage: true });

      // An emptied title still saves, as "Untitled".
      const title = format === 'ogg' ? 'Untitled' : 'My Song live';
      if (format === 'ogg') await page.fill('#title', '');
      await page.fill('#artist', `Grace Choir ${format}`);
      await page.selectOption('#category', 'Gospel');
      await page.click('#save-form button[type="submit"]');
      await waitFor(() => /^\/song\/[^/]+$/.test(new URL(page.url()).pathname), { timeout: 20_000, what: 'the song page' });
      const id = new URL(page.url()).pathname.split('/')[2];

      const { status, data: song } = await admin.api.get(`/api/songs/${id}`);
      assert.equal(status, 200);
      assert.equal(song.title, title);
      assert.equal(song.artist, `Grace Choir ${format}`);
      assert.equal(song.category, 'Gospel');
      assert.equal(song.key, 'C');
      // The stored chords sound in time with the recording that was played.
      assert.ok(agreement({ beats: song.beats, chords: song.chords }, recording.played) >= 0.9, 'chords agree with the recording');
      if (format === 'wav') await playsInTime(page);
      assert.deepEqual(context.pageErrors, []);
      await page.close();
    });
  }

  it('names a file it cannot read, an empty file and a recording of no length, and offers another try', async () => {
    const page = await openPage(context, service.base, '/upload');
    for (const name of ['broken.mp3', 'empty.mp3', 'no-length.wav']) {
      await page.locator('#dz').waitFor();
      await page.setInputFiles('#file-input', path.join(dir, name));
      await page.locator('.intake-failed').waitFor({ timeout: 20_000 });
      assert.equal(await page.locator('.intake-fail-title').textContent(), 'Could not analyze this file.');
      assert.equal(await page.locator('.intake-fail-reason').textContent(), 'Unable to decode audio data', name);
      await Promise.all([page.waitForEvent('load'), page.click('text=Try another file')]);
    }
    // Only the songs saved above (one of them under "Untitled"): nothing from the failed files.
    assert.deepEqual((await admin.api.get('/api/songs')).data.filter((s) => !['My Song live', 'Untitled'].includes(s.title)), []);
    await page.close();
  });

  it('adds three files one after another, the broken middle one failing alone', async () => {
    const before = (await admin.api.get('/api/songs')).data.length;
    const page = await openPage(context, service.base, '/upload');
    await page.setInputFiles('#file-input', [recording.files.flac, path.join(dir, 'broken.mp3'), path.join(dir, '_-_.mp3')]);
    await page.locator('#bulk-go').waitFor();
    assert.equal(await page.locator('.bulk-card h3').textContent(), 'Bulk Upload — 3 files');
    assert.deepEqual(await page.locator('.req-status').allTextContents(), ['queued', 'queued', 'queued']);
    await page.selectOption('#bulk-cat', 'Hymns');
    await page.click('#bulk-go');
    await page.locator('.bulk-after a[href="/admin"]').waitFor({ timeout: 60_000 });
    const statuses = await page.locator('.req-status').allTextContents();
    assert.match(statuses[0], /^✓ C · (9[89]|10[012]) BPM$/);
    assert.equal(statuses[1], '✗ Unable to decode audio data');
    assert.match(statuses[2], /^✓ C · (9[89]|10[012]) BPM$/);
    assert.deepEqual(await page.locator('.req-status.rejected').count(), 1);
    await page.getByText('2/3 songs added').waitFor();
    if (shots) {
      await page.screenshot({ path: path.join(shots, 'intake-bulk-wide.png'), fullPage: true });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.screenshot({ path: path.join(shots, 'intake-bulk-narrow.png'), fullPage: true });
    }

    const songs = (await admin.api.get('/api/songs')).data;
    assert.equal(songs.length, before + 2);
    const added = songs.filter((s) => s.category === 'Hymns').map((s) => [s.title, s.artist]).sort();
    assert.deepEqual(added, [['My Song live', 'Unknown artist'], ['Untitled', 'Unknown artist']]);
    assert.deepEqual(context.pageErrors, []);
    await page.close();
  });
});

describe('a recording larger than the service accepts', () => {
  let service;
  let admin;
  let big;
  before(async () => {
    service = await startService();
    admin = await registerUser(service.base, { name: 'Limit Admin' });
    // Three minutes of 24-bit stereo at 48 kHz, a little over the service's 50 MB: a valid
    // header over silence is all the page gets to look at before it says no.
    const dataBytes = 54 * 1024 * 1024;
    const header = Buffer.alloc(44);
    header.write('RIFF', 0);
    header.writeUInt32LE(36 + dataBytes, 4);
    header.write('WAVEfmt ', 8);
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20);
    header.writeUInt16LE(2, 22);
    header.writeUInt32LE(48000, 24);
    header.writeUInt32LE(48000 * 6, 28);
    header.writeUInt16LE(6, 32);
    header.writeUInt16LE(24, 34);
    header.write('data', 36);
    header.writeUInt32LE(dataBytes, 40);
    big = path.join(tempDir('big-wav'), 'Long Rehearsal.wav');
    const fd = fs.openSync(big, 'w');
    fs.writeSync(fd, header);
    fs.ftruncateSync(fd, 44 + dataBytes);
    fs.closeSync(fd);
  });
  after(() => service?.stop());

  it('is refused before it is decoded, with what to do, and nothing is saved', async () => {
    const context = await newContext(browser, WIDE);
    await signIn(context, service.base, admin);
    const page = await openPage(context, service.base, '/upload');
    await page.setInputFiles('#file-input', big);
    await page.locator('.intake-failed').waitFor();
    assert.equal(
      await page.locator('.intake-fail-reason').textContent(),
      'Long Rehearsal.wav (54 MB) — larger than the 50 MB limit: convert it to MP3, FLAC or Ogg',
    );
    assert.equal(await page.locator('#up-bar').count(), 0, 'no decoding or analysis was started');
    assert.equal(new URL(page.url()).pathname, '/upload');
    assert.deepEqual((await admin.api.get('/api/songs')).data.filter((s) => s.title === 'Long Rehearsal'), []);
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });
});

describe('members', () => {
  let service;
  let member;
  before(async () => {
    service = await startService();
    await registerUser(service.base, { name: 'First Admin' });
    member = await registerUser(service.base, { name: 'Mia Member' });
  });
  after(() => service?.stop());

  it('are told the add-song page is for administrators, under its own address', async () => {
    const context = await newContext(browser, WIDE);
    await signIn(context, service.base, member);
    const page = await openPage(context, service.base, '/upload');
    await page.getByText('Only the admin can add songs to the catalog.').waitFor();
    assert.equal(new URL(page.url()).pathname, '/upload');
    assert.equal(await page.locator('.locked-note a[href="/requests"]').count(), 1);
    assert.equal(await page.locator('#dz').count(), 0);
    assert.equal(await page.locator('#file-input').count(), 0);
    await context.close();
  });
});
