// Song page benchmark. A 6-minute recording with 700 beats (and as many chord spans) is
// synthesised, uploaded to a real song service and played in Chromium with autoplay allowed.
// Measured: the frame update's own time per frame (median, 99th percentile) over 60 s of
// playback, the frame interval and late frames, the JavaScript heap after garbage collection
// before and after a long playback, and the time from the song record's arrival to the first
// chord on screen. Two browsers in the same run: one drawing the rings backdrop in software
// WebGL2, one with WebGL off (no backdrop), so the backdrop's share of each frame shows.
// PLAYER_BENCH_SECONDS (60) and PLAYER_BENCH_MINUTES (10) shorten the runs for a quick look.
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, newContext, startService } from '../../tests/e2e/harness.js';
import { adminUser, progression, synthWav, uploadSong } from '../../tests/e2e/player-fixtures.js';

const BEATS = 700;
const SECONDS = 360;
const BEAT = SECONDS / BEATS;
const MEASURED_S = Number(process.env.PLAYER_BENCH_SECONDS || 60);
const HEAP_MINUTES = Number(process.env.PLAYER_BENCH_MINUTES || 10);
const VARIANTS = [
  { name: 'backdrop (software WebGL2)', args: [], heap: true },
  { name: 'WebGL off, no backdrop', args: ['--disable-webgl', '--disable-webgl2'], heap: false },
];

const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const ms = (v) => `${v.toFixed(2)} ms`;

async function measure(base, songId, variant) {
  const browser = await chromium.launch({
    executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required', ...variant.args],
  });
  try {
    const context = await newContext(browser, { width: 1440, height: 900 });
    await context.addInitScript(() => {
      window.__tick = [];
      window.__selvaroFrameProbe = (d) => window.__tick.push(d);
      new MutationObserver((_, obs) => {
        const el = document.querySelector('[data-cur-name]');
        if (el && el.textContent && el.textContent !== '—') {
          window.__firstChord = performance.now();
          obs.disconnect();
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    const page = await context.newPage();
    await page.goto(`${base}/song/${songId}`);
    await page.waitForFunction(() => window.__firstChord, null, { timeout: 60_000 });
    const first = await page.evaluate((id) => {
      const rec = performance.getEntriesByType('resource').find((e) => e.name.endsWith(`/api/songs/${id}`));
      return { record: rec?.responseEnd ?? NaN, chord: window.__firstChord };
    }, songId);
    const rings = await page.evaluate(() => !!document.querySelector('.cp-rings canvas'));
    const motion = await page.evaluate(() => document.querySelector('.cp-rings canvas')?.dataset.motion ?? '');

    await page.waitForFunction(() => document.querySelector('audio')?.readyState >= 2, null, { timeout: 60_000 });
    await page.click('[data-repeat]');
    await page.click('[data-play]');
    await page.waitForFunction(() => document.querySelector('audio').currentTime > 0.5, null, { timeout: 30_000 });

    await page.evaluate(() => {
      window.__tick.length = 0;
      window.__frames = [];
      window.__measuring = true;
      const stamp = (t) => {
        window.__frames.push(t);
        if (window.__measuring) requestAnimationFrame(stamp);
      };
      requestAnimationFrame(stamp);
    });
    await page.waitForTimeout(MEASURED_S * 1000);
    const run = await page.evaluate(() => {
      window.__measuring = false;
      return { tick: window.__tick.slice(), gaps: window.__frames.slice(1).map((t, i) => t - window.__frames[i]) };
    });

    let heap = null;
    if (variant.heap) {
      const cdp = await context.newCDPSession(page);
      const used = async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        return (await cdp.send('Runtime.getHeapUsage')).usedSize;
      };
      const start = await used();
      await page.waitForTimeout(Math.max(0, HEAP_MINUTES * 60_000 - MEASURED_S * 1000));
      const end = await used();
      const playing = await page.evaluate(() => !document.querySelector('audio').paused);
      heap = { start, end, playing };
    }
    await context.close();
    return { variant, first, rings, motion, run, heap };
  } finally {
    await browser.close();
  }
}

const service = await startService();
try {
  const admin = await adminUser(service.base);
  const chords = progression(['C', 'G7', 'Am', 'Fmaj7', 'Dm7', 'Gsus4', 'Em', 'A7'], 3, BEATS);
  const song = await uploadSong(service.base, admin, {
    title: 'Long Song',
    chords,
    wav: synthWav({ chords, beat: BEAT, rate: 8000 }),
    analysis: { bpm: Math.round((60 / BEAT) * 10) / 10, key: 'C', duration: SECONDS, beats: chords.map((_, i) => Math.round(i * BEAT * 1000) / 1000), chords },
  });
  const results = [];
  for (const variant of VARIANTS) results.push(await measure(service.base, song.id, variant));

  console.log(`\nSong page: 6-minute song, ${BEATS} beats and spans, wide layout 1440 × 900, headless Chromium, ${MEASURED_S} s of playback`);
  console.log(`| measure | ${results.map((r) => r.variant.name).join(' | ')} | target |`);
  console.log(`| --- | ${results.map(() => '---').join(' | ')} | --- |`);
  const row = (label, fn, target = '') => console.log(`| ${label} | ${results.map(fn).join(' | ')} | ${target} |`);
  row('backdrop drawn', (r) => (r.rings ? `yes${r.motion ? ` (${r.motion})` : ''}` : 'no'));
  row('frames timed', (r) => String(r.run.tick.length));
  row('frameTick per frame, median', (r) => ms(pct(r.run.tick, 50)), '< 0.5 ms');
  row('frameTick per frame, p99', (r) => ms(pct(r.run.tick, 99)), '< 2 ms');
  row('frame interval, median', (r) => ms(pct(r.run.gaps, 50)));
  row('frame interval, p99', (r) => ms(pct(r.run.gaps, 99)), '< 20 ms');
  row('frames later than 1.5 × 16.7 ms', (r) => `${r.run.gaps.filter((g) => g > 25).length} of ${r.run.gaps.length}`);
  row('song record arrived → first chord drawn', (r) => ms(r.first.chord - r.first.record), '< 300 ms');
  row('navigation → first chord drawn', (r) => ms(r.first.chord));
  for (const r of results.filter((x) => x.heap)) {
    const { start, end, playing } = r.heap;
    console.log(
      `\nJS heap after garbage collection (${r.variant.name}): ${(start / 1048576).toFixed(2)} MB → ${(end / 1048576).toFixed(2)} MB after ${HEAP_MINUTES} min of playback (${(((end - start) / start) * 100).toFixed(1)} %), still playing: ${playing}`,
    );
  }
} finally {
  await service.stop();
}
