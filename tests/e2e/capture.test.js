// Chords for video songs, captured from the page's own sound, in Chromium against the real
// song service. The video player is the suites' stand-in; a stand-in display capture shares
// an audio track on which each stand-in video sounds a synthesised progression in step with
// its own time line, after a known start-up delay. Stored beats must land on the video's
// time line and carry the chords that sound there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { openDatabase } from '../../server/db/index.js';
import * as songData from '../../server/data/songs.js';
import { CHROMIUM_ARGS, newContext, registerUser, signIn, startService, tempDir, waitFor } from './harness.js';
import { alignment, progression, synthProgression } from './player-fixtures.js';

const HERE = dirname(fileURLToPath(import.meta.url));
const YT_SCRIPT = 'https://www.youtube.com/iframe_api';
const BEAT = 0.5;
// Video id -> what it sounds: the stand-in reads a video's length from its id ("d16…").
const VIDEOS = {
  'd16-page': progression(['G', 'C', 'D', 'Em'], 4, 32),
  'd14-first': progression(['C', 'F', 'G', 'Am'], 4, 28),
  'd14-third': progression(['D', 'G', 'A', 'Bm'], 4, 28),
};
const PENDING = [
  // id, title, video; newest first, as the catalogue lists them
  ['page', 'Page Capture', 'd16-page'],
  ['first', 'Batch First', 'd14-first'],
  ['broken', 'Batch Broken', 'err-150'],
  ['third', 'Batch Third', 'd14-third'],
];

let service, browser, admin;

before(async () => {
  // Pending video songs, as the video import leaves them: a video, a length, no chords.
  const dataDir = tempDir();
  const db = openDatabase(path.join(dataDir, 'selvaro.db'));
  const now = Date.now();
  // The first has no known length, so its page offers the capture button in place of chords.
  for (const [i, [id, title, youtubeId]] of PENDING.entries()) {
    const duration = i === 0 ? null : Number(/^d(\d+)/.exec(youtubeId)?.[1]) || null;
    await songData.create(db, { id, title, artist: 'Video Choir', youtubeId, duration, createdAt: now - i * 1000 }, null, { announce: false });
  }
  await db.close();
  service = await startService({ dataDir });
  browser = await chromium.launch({
    executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required'],
  });
  admin = await registerUser(service.base, { name: 'Capture Admin' });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// The page side of the stand-ins: one audio graph whose output is the shared "tab audio".
function tabStandIn({ videos, beat, startMs, synthSource }) {
  const synth = new Function(`return ${synthSource}`)();
  const ctx = new AudioContext();
  const dest = ctx.createMediaStreamDestination();
  const tab = (window.__tab = { mode: 'ok', asked: [] });
  window.__ytStandinStartMs = startMs;
  window.__ytStandinClock = () => ctx.currentTime;
  ctx.resume();
  const buffers = new Map();
  const bufferFor = (id) => {
    if (!videos[id]) return null;
    if (buffers.has(id)) return buffers.get(id);
    const data = synth(videos[id], beat, ctx.sampleRate);
    const buffer = ctx.createBuffer(1, data.length, ctx.sampleRate);
    buffer.copyToChannel(data, 0);
    buffers.set(id, buffer);
    return buffer;
  };
  let source = null;
  window.__ytStandinSound = (id, state, position) => {
    if (source) {
      try {
        source.stop();
      } catch {}
      source = null;
    }
    const buffer = state === 1 ? bufferFor(id) : null;
    if (!buffer) return;
    ctx.resume();
    source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(dest);
    source.start(0, position);
  };
  if (!navigator.mediaDevices) return;
  navigator.mediaDevices.getDisplayMedia = async (constraints) => {
    tab.asked.push(constraints);
    if (tab.mode === 'refuse') throw new DOMException('Permission denied', 'NotAllowedError');
    const canvas = document.createElement('canvas');
    const tracks = [canvas.captureStream().getVideoTracks()[0]];
    if (tab.mode !== 'noaudio') tracks.push(dest.stream.getAudioTracks()[0].clone());
    tab.tracks = tracks;
    return new MediaStream(tracks);
  };
}

async function adminPage(pathName) {
  const ctx = await newContext(browser, { width: 1280, height: 860 });
  await ctx.route(YT_SCRIPT, (r) => r.fulfill({ path: join(HERE, 'player-yt-standin.js'), contentType: 'text/javascript' }));
  await ctx.addInitScript(tabStandIn, { videos: VIDEOS, beat: BEAT, startMs: 400, synthSource: synthProgression.toString() });
  await signIn(ctx, service.base, admin);
  const page = await ctx.newPage();
  page.on('console', (m) => m.type() === 'error' && console.log('[page]', m.text()));
  await page.goto(service.base + pathName);
  return { ctx, page };
}

const stored = async (id) => (await admin.api.get(`/api/songs/${id}`)).data;
const toasts = (page) => page.$$eval('.toast', (els) => els.map((e) => e.textContent));
const toastSeen = (page, text, timeout = 10_000) =>
  waitFor(async () => (await toasts(page)).includes(text), { timeout, what: `toast "${text}"` });

// The stored beats sit on the video's time line within 30 ms, with the chords that sound there.
async function assertAligned(song, id) {
  const { found, shift, right, inside, beats, chords } = await alignment(song, VIDEOS[id], BEAT);
  // The tempo may be read at half speed on a short clip: every other beat still lies on the grid.
  assert.ok(found >= VIDEOS[id].length / 4, `found ${found} beats`);
  assert.ok(Math.abs(shift) <= 0.03, `stored beats ${(shift * 1000).toFixed(0)} ms off the video's time line (${beats})`);
  // Recorded live on a busy machine: most, not all, beats read alike.
  assert.ok(right >= 0.6 * inside, `${right} of ${inside} chords as read in the video: ${chords}`);
}

test('the capture is refused cleanly: no display capture, refused, no audio shared', async () => {
  const { ctx, page } = await adminPage('/song/page');
  try {
    await page.waitForSelector('[data-capture]', { timeout: 30_000 });
    const start = async () => {
      await page.click('[data-capture]');
      await page.click('[data-start-cap]');
    };
    await page.evaluate(() => (window.__tab.mode = 'refuse'));
    await start();
    await toastSeen(page, 'Capture cancelled');
    await page.evaluate(() => (window.__tab.mode = 'noaudio'));
    await start();
    await toastSeen(page, 'Tab audio was not shared — tick “Also share tab audio” and try again');
    assert.ok(await page.evaluate(() => window.__tab.tracks.every((t) => t.readyState === 'ended')), 'the shared video is stopped');
    const asked = await page.evaluate(() => window.__tab.asked[0]);
    assert.deepEqual(asked, { video: true, audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    // Cancel closes the dialog and asks for nothing.
    await page.click('[data-capture]');
    await page.click('.modal [data-close]');
    assert.equal(await page.evaluate(() => window.__tab.asked.length), 2);
    await page.evaluate(() => delete navigator.mediaDevices.getDisplayMedia);
    await page.evaluate(() => (MediaDevices.prototype.getDisplayMedia = undefined));
    await page.click('[data-capture]');
    await toastSeen(page, 'Tab capture is not supported in this browser — use Chrome or Edge on desktop');
    assert.equal(await page.locator('.modal').count(), 0);
    assert.equal((await stored('page')).hasChords, false);
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('capturing a video song stores beats on the video time line with the chords that sound', async () => {
  const { ctx, page } = await adminPage('/song/page');
  try {
    await page.waitForSelector('[data-capture]', { timeout: 30_000 });
    await page.click('[data-capture]');
    assert.equal(await page.locator('.modal-title').textContent(), 'Extract chords from this video');
    await page.click('[data-start-cap]');
    await page.waitForSelector('.cap-hud .rec-dot');
    assert.match(await page.locator('.cap-hud').textContent(), /^Listening… 0:0\d \/ 0:16Finish now$/);
    await toastSeen(page, 'Chords extracted and synced to the video ✓', 90_000);
    assert.equal(await page.locator('.cap-hud').count(), 0);
    const song = await stored('page');
    assert.equal(song.hasChords, true);
    assert.equal(song.duration, 16);
    assert.equal(song.bpm >= 118 && song.bpm <= 122, true, `tempo ${song.bpm}`);
    await assertAligned(song, 'd16-page');
    // The page reopened with its chords.
    await page.waitForFunction(() => document.querySelectorAll('.beat-cell').length > 0, null, { timeout: 30_000 });
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('the batch processes every pending video in turn and skips one that fails to play', async () => {
  const { ctx, page } = await adminPage('/');
  try {
    await page.waitForFunction(() => typeof window.processPendingSongs === 'function');
    const done = page.evaluate(() => window.processPendingSongs());
    done.catch(() => {});
    await page.waitForSelector('.batch-dialog');
    // The page capture above leaves three; run alone, this suite finds all four pending.
    const list = (await admin.api.get('/api/songs')).data.filter((s) => s.youtubeId && !s.hasChords);
    const titles = PENDING.map(([, title]) => title).filter((title) => list.some((s) => s.title === title));
    assert.equal(await page.locator('.batch-dialog .modal-title').textContent(), `Process all pending songs (${titles.length})`);
    assert.match(await page.locator('.batch-dialog .modal-text').textContent(), new RegExp(`\\(~${titles.length === 3 ? 5 : 10} min total\\)`));
    assert.deepEqual(await page.$$eval('.batch-title', (els) => els.map((e) => e.textContent)), titles);
    await page.click('[data-batch-start]');
    assert.deepEqual(await done, { processed: titles.length - 1, total: titles.length });
    assert.equal(await page.locator('[data-batch-close]').textContent(), 'Done ✓');
    const statuses = await page.$$eval('.batch-status', (els) => els.map((e) => e.textContent));
    assert.deepEqual(
      statuses.map((s) => (/^✓ \S+ · \d+ BPM$/.test(s) ? 'stored' : s)),
      titles.map((title) => (title === 'Batch Broken' ? '✗ skipped' : 'stored')),
    );
    await toastSeen(page, `Done: ${titles.length - 1}/${titles.length} songs processed`);
    await assertAligned(await stored('first'), 'd14-first');
    await assertAligned(await stored('third'), 'd14-third');
    assert.equal((await stored('broken')).hasChords, false);
    assert.ok(await page.evaluate(() => window.__tab.tracks.every((t) => t.readyState === 'ended')), 'the shared tab is stopped at the end');
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});
