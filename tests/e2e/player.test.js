// The song page in Chromium against the real song service: songs whose recordings are
// synthesised here with a known chord progression, played with autoplay allowed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, newContext, signIn, startService, waitFor } from './harness.js';
import { adminUser, progression, uploadSong } from './player-fixtures.js';

const HERE = dirname(fileURLToPath(import.meta.url));
const shots = process.env.SELVARO_SHOTS || join(tmpdir(), 'selvaro-player-shots');
const YT_SCRIPT = 'https://www.youtube.com/iframe_api';
const BEAT = 0.5;
const CHORDS = progression(['C', 'G', 'Am', 'F'], 4, 64);

let service, browser, plainBrowser, admin, song, other;

before(async () => {
  mkdirSync(shots, { recursive: true });
  service = await startService();
  const launch = (extra = []) =>
    chromium.launch({
      executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
      args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required', ...extra],
    });
  browser = await launch();
  // The timing tests run without WebGL: drawn in software, the backdrop alone can slow the
  // frames of a loaded machine to a few a second, and the chord display can only be as fresh
  // as its frames.
  plainBrowser = await launch(['--disable-webgl', '--disable-webgl2']);
  admin = await adminUser(service.base);
  song = await uploadSong(service.base, admin, { title: 'Grace Loop', chords: CHORDS });
  other = await uploadSong(service.base, admin, { title: 'Other Song', artist: 'Someone Else', chords: progression(['D', 'A'], 4, 16) });
});

after(async () => {
  await browser?.close();
  await plainBrowser?.close();
  await service?.stop();
});

// Counts what a page leaves behind: window listeners, pending animation frames, open audio
// contexts, oscillators started; and stubs the print dialog.
function instrument() {
  const listeners = new Map();
  const addL = window.addEventListener.bind(window);
  const remL = window.removeEventListener.bind(window);
  window.addEventListener = (type, fn, opts) => {
    if (!listeners.has(type)) listeners.set(type, new Set());
    listeners.get(type).add(fn);
    return addL(type, fn, opts);
  };
  window.removeEventListener = (type, fn, opts) => {
    listeners.get(type)?.delete(fn);
    return remL(type, fn, opts);
  };
  const pending = new Set();
  const raf = window.requestAnimationFrame.bind(window);
  const caf = window.cancelAnimationFrame.bind(window);
  // The longest gap between two frames since the last reset: how stale a display may be.
  let lastFrame = 0;
  let maxGap = 0;
  window.__frameGap = (reset = false) => {
    const gap = maxGap / 1000;
    if (reset) maxGap = 0;
    return gap;
  };
  window.requestAnimationFrame = (fn) => {
    const id = raf((t) => {
      pending.delete(id);
      if (lastFrame && t > lastFrame) maxGap = Math.max(maxGap, t - lastFrame);
      lastFrame = t;
      fn(t);
    });
    pending.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    pending.delete(id);
    caf(id);
  };
  const Real = window.AudioContext;
  let open = 0;
  window.AudioContext = function AudioContext(...args) {
    const ctx = new Real(...args);
    window.__lastContext = ctx;
    open++;
    const close = ctx.close.bind(ctx);
    ctx.close = () => {
      open--;
      return close();
    };
    return ctx;
  };
  let oscillators = 0;
  const createOsc = BaseAudioContext.prototype.createOscillator;
  BaseAudioContext.prototype.createOscillator = function (...a) {
    oscillators++;
    return createOsc.apply(this, a);
  };
  window.print = () => {
    window.__printed = (window.__printed || 0) + 1;
  };
  // The output latency the player subtracts, read the same way.
  window.__latency = () => {
    const c = window.__lastContext;
    for (const v of c ? [c.outputLatency, c.baseLatency] : []) if (typeof v === 'number' && v > 0 && v < 1) return v;
    return 0;
  };
  window.__leaks = () => ({
    listeners: [...listeners.values()].reduce((n, s) => n + s.size, 0),
    frames: pending.size,
    contexts: open,
    oscillators,
    nodes: document.getElementsByTagName('*').length,
  });
}

async function openSong(context, id = song.id, path = `/song/${id}`) {
  const page = await context.newPage();
  await page.goto(service.base + path);
  await page.waitForSelector('[data-cur-name]', { timeout: 30_000 });
  return page;
}

async function context(options = {}, from = browser) {
  const ctx = await newContext(from, { width: 1440, height: 900, ...options });
  await ctx.addInitScript(instrument);
  return ctx;
}

const chordAt = (t) => CHORDS[Math.max(0, Math.min(CHORDS.length - 1, Math.floor(t / BEAT + 1e-9)))];
const media = (page) => page.evaluate(() => {
  const a = document.querySelector('audio');
  return a && { t: a.currentTime, paused: a.paused, rate: a.playbackRate, pitch: a.preservesPitch, loop: a.loop };
});

test('while playing, the chord on screen is the chord sounding', async () => {
  const ctx = await context({}, plainBrowser);
  try {
    const page = await openSong(ctx);
    await page.waitForFunction(() => document.querySelector('audio')?.readyState >= 2, null, { timeout: 30_000 });
    await page.click('[data-play]');
    await waitFor(async () => (await media(page)).t > 0.3, { timeout: 20_000, what: 'playback to start' });
    await page.evaluate(() => window.__frameGap(true));
    const samples = [];
    await waitFor(
      async () => {
        samples.push(
          await page.evaluate(() => ({
            t: document.querySelector('audio').currentTime - window.__latency(),
            shown: document.querySelector('[data-cur-name]').textContent,
            big: document.querySelector('.pbc-name').textContent,
          })),
        );
        return samples.at(-1).t > 6.5;
      },
      { timeout: 30_000, interval: 120, what: 'six seconds of playback' },
    );
    // The display follows the element's clock less the output latency, and may sit a frame
    // behind it (frames come slowly on a loaded machine: the allowance is the longest gap seen).
    const behind = 0.12 + (await page.evaluate(() => window.__frameGap()));
    const wrong = samples.filter(({ t, shown }) => ![t, t - behind, t + 0.05].some((x) => chordAt(x) === shown));
    assert.deepEqual(wrong, [], 'every sample shows the sounding chord');
    assert.ok(new Set(samples.map((s) => s.shown)).size >= 3, 'the chord changed as the song went on');
    assert.equal(await page.$eval('[data-tot-time]', (e) => e.textContent), '0:32');
    await page.click('[data-play]');
    await waitFor(async () => (await media(page)).paused, { what: 'pause' });
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('transpose, simplify, capo, instrument, speed, metronome, keyboard and loop', async () => {
  const ctx = await context({}, plainBrowser);
  try {
    const page = await openSong(ctx);
    const name = () => page.$eval('[data-cur-name]', (e) => e.textContent);
    await page.keyboard.press('Shift+ArrowRight');
    await waitFor(async () => (await name()) === 'G', { what: 'Shift+Right to land on beat 5' });
    assert.ok(Math.abs((await media(page)).t - 2.005) < 1e-6);
    await page.keyboard.press('ArrowLeft');
    await waitFor(async () => (await name()) === 'C', { what: 'Left to go back one beat' });

    await page.click('[data-tr-step="1"]');
    await page.click('[data-tr-step="1"]');
    assert.equal(await name(), 'D');
    assert.equal(await page.$eval('[data-tr-val]', (e) => e.textContent), 'D maj +2');
    assert.equal(await page.$eval('[data-info-key]', (e) => e.textContent), 'D maj');
    await page.click('[data-tr-val]');
    assert.equal(await name(), 'C');

    await page.click('[data-instr="guitar"]');
    await page.click('[data-capo-pill="3"]');
    // The capo shapes the diagram (C sounds, A shape) while the name keeps the sounding chord.
    assert.equal(await name(), 'C');
    assert.equal(await page.$eval('[data-info-capo]', (e) => e.textContent), '3rd fret');
    assert.ok(await page.$('[data-cur-dg] svg.fret-diagram'));
    assert.ok(await page.$('.pbc-dg svg.fret-diagram'));
    await page.click('[data-instr="piano"]');
    assert.ok(await page.$('[data-cur-dg] svg.piano-diagram'));

    // Slowed, the element reads at half speed without keeping its pitch: the transposing
    // worklet keeps it (and would transpose it too).
    await page.click('[data-speed-pct="50"]');
    await waitFor(async () => (await media(page)).pitch === false, { what: 'the worklet to keep the pitch' });
    assert.equal((await media(page)).rate, 0.5);
    await page.click('[data-speed-pct="100"]');

    await page.click('[data-tgl-metro2]');
    await waitFor(() => page.evaluate(() => window.__leaks().oscillators === 1), { what: 'one accented click' });

    await page.click('[data-tgl-loop]');
    await page.click('.pw-cell[data-slot="3"]');
    await page.click('.pw-cell[data-slot="2"]');
    assert.equal(await page.$$eval('.pw-cell.in-loop', (els) => els.length), 2);
    await page.keyboard.press('Space');
    const seen = [];
    await waitFor(
      async () => {
        seen.push((await media(page)).t);
        return seen.length > 40 && seen.at(-1) < seen.at(-2);
      },
      { timeout: 30_000, interval: 50, what: 'the loop to come round' },
    );
    // The loop is checked once a frame, so on a loaded machine it may overrun by a frame or two.
    assert.ok(Math.max(...seen) < 2.3, `the loop ends at beat 4: ${Math.max(...seen)}`);
    assert.ok(seen.at(-1) >= 1 - 1e-3, 'and returns to beat 2');
    const clicks = await page.evaluate(() => window.__leaks().oscillators);
    assert.ok(clicks >= 3, `the metronome clicks on the beats (${clicks})`);
    await page.keyboard.press('Space');
    await waitFor(async () => (await media(page)).paused, { what: 'Space to pause' });

    // Full chords by default; Simplify turns triads on.
    await page.click('[data-simp]');
    assert.equal(await page.$eval('[data-simp]', (e) => e.classList.contains('active')), true);
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('print sheet, favourites and the more menu', async () => {
  const ctx = await context();
  try {
    await signIn(ctx, service.base, admin);
    const page = await openSong(ctx);
    await page.click('[data-more]');
    const labels = await page.$$eval('.menu-pop .menu-item', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(labels.slice(0, 6), ['Playlists', 'MIDI', 'Print', 'Simplify', 'Transpose +1', 'Transpose \u22121']);
    assert.ok(labels.includes('Edit chords'));
    // MIDI offers its two files by name; the steady one is asked for as such.
    await page.click('.menu-pop .menu-item:nth-child(2)');
    assert.deepEqual(await page.$$eval('.midi-choice b', (els) => els.map((e) => e.textContent)), ['Steady tempo', 'Follow the recording']);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('.midi-choice[data-midi="steady"]')]);
    assert.match(download.url(), /\/api\/songs\/[^/]+\/midi\?mode=steady$/);
    await page.click('[data-more]');
    await page.click('.menu-pop .menu-item:nth-child(3)');
    assert.equal(await page.evaluate(() => window.__printed), 1);
    const lines = await page.$eval('.print-sheet .print-lines', (e) => e.textContent.split('\n'));
    assert.equal(lines.length, 4);
    assert.equal(lines[0], '| C     .     .     .      | G     .     .     .      | Am    .     .     .      | F     .     .     .      |');
    assert.equal(await page.$eval('.print-sheet', (e) => getComputedStyle(e).display), 'none');

    await page.click('[data-fav]');
    await page.waitForSelector('[data-fav].faved');
    const me = await ctx.request.get(`${service.base}/api/auth/me`, { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
    assert.ok((await me.json()).favorites.map(String).includes(String(song.id)));
    await page.click('[data-fav]');
    await page.waitForSelector('[data-fav]:not(.faved)');
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('opening and closing the song page 50 times leaves nothing behind', async () => {
  const ctx = await context();
  try {
    const page = await openSong(ctx);
    const cycle = async () => {
      await page.evaluate((id) => window.navigate(`/song/${id}`), song.id);
      await page.waitForSelector('.pw-cell.current', { timeout: 30_000 });
      await page.click('[data-play]');
      await waitFor(async () => (await media(page))?.paused === false, { timeout: 20_000, what: 'play' });
      const open = await page.evaluate(() => window.__leaks());
      await page.evaluate(() => window.navigate('/chords'));
      await page.waitForSelector('.pc4j-card', { timeout: 30_000 });
      return { open, closed: await page.evaluate(() => window.__leaks()) };
    };
    await page.evaluate(() => window.navigate('/chords'));
    await page.waitForSelector('.pc4j-card');
    // The other page families arrive a few seconds after start, each with its script and style
    // links: count from when they are all in.
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => performance.getEntriesByName('selvaro-prefetched').length > 0, null, { timeout: 30_000 });
    const first = await cycle();
    let last = first;
    for (let i = 1; i < 50; i++) last = await cycle();
    assert.equal(last.closed.contexts, 0, 'every audio context is closed');
    assert.equal(last.closed.frames, first.closed.frames, 'no animation frame keeps running');
    assert.equal(last.closed.listeners, first.closed.listeners, 'window listeners do not accumulate');
    assert.equal(last.closed.nodes, first.closed.nodes, 'DOM nodes do not accumulate');
    assert.ok(last.open.frames <= 2, `one player loop and one backdrop loop at most (${last.open.frames})`);
    assert.equal(last.open.contexts, 1);
    assert.equal(await page.$$eval('audio', (a) => a.length), 0);
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('layouts: wide with side panel, without it at 1000 px, narrow at 768 px; the backdrop draws', async () => {
  for (const [width, kind] of [[1440, 'wide'], [1000, 'no-panel'], [769, 'no-panel'], [768, 'narrow']]) {
    const ctx = await context({ width, height: 900 });
    try {
      const page = await openSong(ctx);
      const shape = await page.evaluate(() => ({
        wide: !!document.querySelector('.pw-app'),
        narrow: !!document.querySelector('.mplayer'),
        panel: !!document.querySelector('.cp-sidebar') && getComputedStyle(document.querySelector('.cp-sidebar')).display !== 'none',
        overflow: document.documentElement.scrollWidth > window.innerWidth,
      }));
      assert.equal(shape.narrow, kind === 'narrow', `${width}: narrow layout`);
      assert.equal(shape.wide, kind !== 'narrow', `${width}: wide layout`);
      assert.equal(shape.panel, kind === 'wide', `${width}: side panel`);
      assert.equal(shape.overflow, false, `${width}: nothing wider than the window`);
      if (kind === 'narrow') {
        assert.equal(await page.$$eval('.mpill', (els) => els.length), CHORDS.length);
        assert.equal(await page.$eval('[data-next-name]', (e) => e.textContent), 'G');
      }
      if (kind === 'wide') {
        // The rings fade in and out over their cycle, and in software they are drawn a few
        // times a second: the brightest of the frames over a second and a half counts.
        const lit = await page.evaluate(async () => {
          const count = () =>
            new Promise((resolve) =>
              requestAnimationFrame(() => {
                const c = document.querySelector('.cp-rings canvas');
                if (!c) return resolve(-1);
                const img = new Image();
                img.onload = () => {
                  const k = document.createElement('canvas');
                  k.width = c.width;
                  k.height = c.height;
                  const g = k.getContext('2d');
                  g.drawImage(img, 0, 0);
                  const d = g.getImageData(0, 0, c.width, c.height).data;
                  let n = 0;
                  for (let i = 3; i < d.length; i += 4) if (d[i] > 8) n++;
                  resolve(n);
                };
                img.src = c.toDataURL();
              }),
            );
          let best = -1;
          const until = performance.now() + 1500;
          while (best <= 300 && performance.now() < until) best = Math.max(best, await count());
          return best;
        });
        assert.ok(lit > 300, `the rings draw under software WebGL2 (${lit} lit pixels)`);
      }
      await page.screenshot({ path: join(shots, `player-${width}.png`) });
      assert.deepEqual(ctx.pageErrors, []);
    } finally {
      await ctx.close();
    }
  }
});

test('on laptop-height windows the large card fills its row and its diagram stays at least 120 px high', async () => {
  for (const [width, height] of [[1000, 800], [1280, 720], [1440, 820]]) {
    const ctx = await context({ width, height });
    try {
      const page = await openSong(ctx);
      await page.waitForSelector('.pbc-dg svg');
      const box = await page.evaluate(() => {
        const r = (sel) => document.querySelector(sel).getBoundingClientRect();
        return { row: r('.pw-display-row').width, card: r('.pbc-card').width, dg: r('.pbc-dg svg').height, bottom: r('.pbc-card').bottom, transport: r('.pw-transport').top };
      });
      assert.ok(box.card >= box.row - 1, `${width}×${height}: the card fills its row (${box.card} of ${box.row})`);
      assert.ok(box.dg >= 120, `${width}×${height}: diagram ${box.dg} px high`);
      assert.ok(box.bottom <= box.transport + 1, `${width}×${height}: the card is not hidden under the transport`);
      for (const instrument of ['guitar', 'ukulele']) {
        await page.click(`[data-instr="${instrument}"]`);
        const h = await page.$eval('.pbc-dg svg', (e) => e.getBoundingClientRect().height);
        assert.ok(h >= 120, `${width}×${height}: ${instrument} diagram ${h} px high`);
      }
      await page.screenshot({ path: join(shots, `player-${width}x${height}.png`) });
    } finally {
      await ctx.close();
    }
  }
});

test('a recording that cannot be loaded says so and the page stays usable', async () => {
  const ctx = await context();
  try {
    await ctx.route(/\/audio\//, (r) => r.fulfill({ status: 404, body: 'missing' }));
    // On a machine with loopback alone the browser calls itself offline, and an offline page
    // rightly says the audio is not kept offline instead: this is the online case.
    await ctx.addInitScript(() => Object.defineProperty(Navigator.prototype, 'onLine', { get: () => true }));
    const page = await openSong(ctx);
    const seen = await page.waitForFunction(() => {
      const toast = [...document.querySelectorAll('.toast.error')].map((e) => e.textContent);
      const notice = [...document.querySelectorAll('.cp-empty > div')].map((e) => e.textContent);
      return notice.length && { toast, notice };
    }, null, { timeout: 30_000, polling: 20 });
    assert.deepEqual(await seen.jsonValue(), { toast: ['Audio unavailable'], notice: ['Audio unavailable', 'The audio file could not be loaded.'] });
    await page.click('[data-tr-step="1"]');
    assert.equal(await page.$eval('[data-cur-name]', (e) => e.textContent), 'Db');
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

// Video songs: the record is answered by the test, the player script by the stand-in.
function videoSong(id, youtubeId, withBeats = true) {
  return {
    id,
    title: 'Video Song',
    artist: 'Selvaro Choir',
    key: 'C',
    bpm: 120,
    youtubeId,
    ...(withBeats ? { duration: 20, beats: CHORDS.slice(0, 40).map((_, i) => i * BEAT), chords: CHORDS.slice(0, 40) } : { beats: [], chords: [] }),
    chordSpans: [],
    timeSig: '4/4',
  };
}

async function videoContext(records, script = 'standin') {
  const ctx = await context({}, plainBrowser);
  await ctx.route(YT_SCRIPT, (r) =>
    script === 'standin' ? r.fulfill({ path: join(HERE, 'player-yt-standin.js'), contentType: 'text/javascript' }) : r.abort(),
  );
  await ctx.route(/\/api\/songs\/vid-[^/]+$/, (r) => {
    const id = new URL(r.request().url()).pathname.split('/').pop();
    return r.fulfill({ json: records[id] });
  });
  return ctx;
}

test('a video song plays through the iframe player and its chords follow the video smoothly', async () => {
  const ctx = await videoContext({ 'vid-a': videoSong('vid-a', 'd20') });
  try {
    const page = await openSong(ctx, 'vid-a');
    await page.waitForSelector('[data-yt-cover].yt-live .yt-standin', { timeout: 20_000 });
    await page.waitForSelector('.pw-cell.current');
    await page.click('[data-play]');
    await page.evaluate(() => window.__frameGap(true));
    const samples = [];
    await waitFor(
      async () => {
        samples.push(
          await page.evaluate(() => ({
            t: window.__ytStandin.live[0].truePosition() - window.__latency(),
            shown: document.querySelector('[data-cur-name]').textContent,
          })),
        );
        return samples.at(-1).t > 5;
      },
      { timeout: 30_000, interval: 90, what: 'five seconds of video' },
    );
    // The player reports quarter-second steps, noticed at the next frame: the display follows
    // the true position, at most two frames behind it and never ahead.
    const behind = 0.12 + 2 * (await page.evaluate(() => window.__frameGap()));
    const wrong = samples.filter(({ t, shown }) => ![t, t - behind / 2, t - behind, t + 0.05].some((x) => chordAt(x) === shown));
    assert.ok(behind < 1, `frames came often enough for the check to mean something (${behind} s)`);
    assert.deepEqual(wrong, []);
    await page.click('[data-speed-pct="125"]');
    await page.click('[data-play]');
    await waitFor(() => page.$eval('[data-play]', (b) => b.innerHTML.includes('M7 4.6')), { what: 'the play icon back' });
    await page.evaluate(() => window.navigate('/chords'));
    await page.waitForSelector('.pc4j-card');
    assert.equal(await page.evaluate(() => window.__ytStandin.live.length), 0, 'the video player is destroyed');
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('video failures: each error code, a script that does not load, a song still being analysed', async () => {
  const records = {
    'vid-2': videoSong('vid-2', 'err-2'),
    'vid-101': videoSong('vid-101', 'err-101'),
    'vid-150': videoSong('vid-150', 'err-150'),
    'vid-9': videoSong('vid-9', 'err-9'),
    'vid-new': { ...videoSong('vid-new', 'd30', false), duration: 30 },
    'vid-raw': videoSong('vid-raw', 'd30', false),
  };
  const ctx = await videoContext(records);
  try {
    const page = await openSong(ctx, 'vid-2');
    const notice = () => page.$$eval('.cp-empty > div', (els) => els.map((e) => e.textContent));
    for (const [id, message] of [['vid-2', 'Video not found'], ['vid-101', 'Embedding disabled by the uploader'], ['vid-150', 'Embedding disabled by the uploader'], ['vid-9', 'Video unavailable']]) {
      await page.evaluate((p) => window.navigate(p), `/song/${id}`);
      await waitFor(async () => (await notice())[1] === message, { timeout: 20_000, what: `the message for ${id}` });
      assert.equal((await notice())[0], 'This video is unavailable');
    }
    await page.evaluate(() => window.navigate('/song/vid-new'));
    await waitFor(async () => (await notice())[0] === 'Chords are being analyzed…', { timeout: 20_000, what: 'the analysing state' });
    await page.evaluate(() => window.navigate('/song/vid-raw'));
    await waitFor(async () => (await notice())[0] === 'No chords extracted yet', { timeout: 20_000, what: 'the extraction state' });
    assert.equal(await page.$eval('[data-cur-name]', (e) => e.textContent), '—');
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
  const blocked = await videoContext({ 'vid-x': videoSong('vid-x', 'd20') }, 'blocked');
  try {
    const page = await openSong(blocked, 'vid-x');
    await page.waitForSelector('.cp-empty', { timeout: 20_000 });
    assert.deepEqual(await page.$$eval('.cp-empty > div', (els) => els.map((e) => e.textContent)), ['YouTube player unavailable', 'Failed to load the YouTube player.']);
    // No frame loop and no keyboard handling without media.
    assert.equal(await page.evaluate(() => window.__leaks().frames), 0);
    assert.deepEqual(blocked.pageErrors, []);
  } finally {
    await blocked.close();
  }
});
