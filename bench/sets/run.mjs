// Set benchmark. Six songs of 3 minutes (360 beats each) are synthesised and uploaded to a real
// song service, put in one set, and played in Chromium.
// Stage mode: the time from a PageDown to the next song's title on screen and its recording
// ready to play (readyState ≥ 3), for every turn through the set, several rounds; beside it, in
// the same run, the song page of the same songs opened by in-app navigation until its first chord
// shows (the page a player would otherwise turn to).
// Print: the time from the click on "Print set" to the print dialog being asked for, for the
// 6-song set; beside it, the song page's own one-song print sheet.
// SETS_BENCH_ROUNDS (5) sets how many rounds are timed.
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, newContext, signIn, startService } from '../../tests/e2e/harness.js';
import { adminUser, progression, uploadSong } from '../../tests/e2e/player-fixtures.js';

const ROUNDS = Number(process.env.SETS_BENCH_ROUNDS || 5);
const BEATS = 360;
const BEAT = 0.5;

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};
const row = (name, list) => `| ${name} | ${list.length} | ${median(list).toFixed(1)} | ${Math.min(...list).toFixed(1)} | ${Math.max(...list).toFixed(1)} |`;

const service = await startService();
const browser = await chromium.launch({
  executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
  args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required', '--disable-webgl', '--disable-webgl2'],
});
try {
  const admin = await adminUser(service.base);
  const lists = [['G', 'D', 'Em', 'C'], ['C', 'F', 'G', 'Am'], ['D', 'A', 'Bm', 'G'], ['A', 'E', 'F#m', 'D'], ['E', 'B', 'C#m', 'A'], ['F', 'C', 'Dm', 'Bb']];
  const songs = [];
  for (const [i, list] of lists.entries()) {
    songs.push(await uploadSong(service.base, admin, { title: `Bench Song ${i + 1}`, key: list[0], chords: progression(list, 4, BEATS), beat: BEAT }));
  }
  const set = (await admin.api.post('/api/setlists', { name: 'Bench set' })).data;
  await admin.api.patch(`/api/setlists/${set.id}`, { entries: songs.map((s, i) => ({ songId: s.id, transpose: i % 3, note: 'start soft, 2× chorus' })) });

  const context = await newContext(browser, { width: 1280, height: 800 });
  await context.addInitScript(() => {
    window.print = () => { window.__printedAt = performance.now(); };
  });
  await signIn(context, service.base, admin);
  const page = await context.newPage();

  // Stage: page turns through the set.
  const turns = [];
  await page.goto(`${service.base}/set/${set.id}/stage/0`);
  await page.waitForFunction(() => document.querySelector('[data-stage-audio]')?.readyState >= 3, null, { timeout: 60_000 });
  for (let round = 0; round < ROUNDS + 1; round++) {
    for (let i = 1; i < songs.length; i++) {
      // Give the page the time a song takes to be read before the turn, so the next recording
      // is fetched as it would be on stage.
      await page.waitForTimeout(1500);
      const ms = await page.evaluate(async (title) => {
        const t0 = performance.now();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true }));
        for (;;) {
          const a = document.querySelector('[data-stage-audio]');
          if (document.querySelector('[data-stage-title]')?.textContent === title && a && a.readyState >= 3) return performance.now() - t0;
          await new Promise((r) => requestAnimationFrame(r));
        }
      }, songs[i].title);
      if (round > 0) turns.push(ms);
    }
    await page.goto(`${service.base}/set/${set.id}/stage/0`);
    await page.waitForFunction(() => document.querySelector('[data-stage-audio]')?.readyState >= 3, null, { timeout: 60_000 });
  }

  // Peer: the song page of the same songs, opened in the app.
  const opens = [];
  for (let round = 0; round < ROUNDS + 1; round++) {
    for (const s of songs) {
      const ms = await page.evaluate(async (id) => {
        const t0 = performance.now();
        await window.navigate(`/song/${id}`);
        for (;;) {
          const c = document.querySelector('[data-cur-name]')?.textContent;
          const a = document.querySelector('audio');
          if (c && c !== '—' && a && a.readyState >= 3) return performance.now() - t0;
          await new Promise((r) => requestAnimationFrame(r));
        }
      }, s.id);
      if (round > 0) opens.push(ms);
    }
  }

  // Print: the whole set, and one song's sheet.
  const sets = [];
  const sheets = [];
  for (let round = 0; round < ROUNDS + 1; round++) {
    await page.goto(`${service.base}/set/${set.id}`);
    await page.waitForSelector('[data-act="print"]');
    const ms = await page.evaluate(async () => {
      window.__printedAt = 0;
      const t0 = performance.now();
      document.querySelector('[data-act="print"]').click();
      while (!window.__printedAt) await new Promise((r) => setTimeout(r, 1));
      return window.__printedAt - t0;
    });
    if (round > 0) sets.push(ms);
    await page.goto(`${service.base}/song/${songs[0].id}`);
    await page.waitForSelector('.cp-more');
    const one = await page.evaluate(async () => {
      window.__printedAt = 0;
      document.querySelector('.cp-more').click();
      const item = [...document.querySelectorAll('.menu-item')].find((b) => b.textContent.includes('Print'));
      const t0 = performance.now();
      item.click();
      while (!window.__printedAt) await new Promise((r) => setTimeout(r, 1));
      return window.__printedAt - t0;
    });
    if (round > 0) sheets.push(one);
  }

  console.log(`\nSets: ${songs.length} songs of ${BEATS} beats, ${ROUNDS} timed rounds (ms)\n`);
  console.log('| measure | n | median | min | max |');
  console.log('|---|---|---|---|---|');
  console.log(row('stage: PageDown → next song drawn and playable', turns));
  console.log(row('peer: song page opened in the app → first chord, playable', opens));
  console.log(row('print of the 6-song set → print dialog', sets));
  console.log(row('peer: one song\'s print sheet → print dialog', sheets));
  await context.close();
} finally {
  await browser.close();
  await service.stop();
}
