// Catalogue page benchmark in Chromium against the real song service, with a catalogue of
// 5,000 songs in the local cache (the service answers the same list):
//  - page draw: one `__route()` of the page, with style and layout forced before the clock
//    stops, for home, explore, library, artists, an artist, browse by key (with a key);
//  - library search: one keystroke (an input event) to the redrawn, laid-out table;
//  - scrolling each long list (library, artists, browse by key, history, the administrators'
//    catalogue): per step the page's scroll handling and the frame's CPU time, p95, and a jump
//    to the end that must show the last item.
// 5,000 songs by 1,000 artists; the administrators' catalogue is drawn for a signed-in
// administrator in a context of its own.
// Peer in the same run: the chord quiz page, a framed page that reads no catalogue, to show
// what the frame and Chromium cost here. Medians over several draws; the machine is shared,
// so the main thread's CPU time is reported beside the wall time.
import { launchBrowser, newContext, openPage, registerUser, signIn, startService } from '../../tests/e2e/harness.js';
import { drawTimer } from '../draw-timer.mjs';
import { scrollSteps } from '../list-scroll.mjs';

const SONGS = Number(process.env.BENCH_SONGS || 5000);
const DRAWS = Number(process.env.BENCH_DRAWS || 15);
const KEYS = 'fixture song 1';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const PROGRESSIONS = [
  ['G', 'D', 'Em', 'C'], ['C', 'G', 'Am', 'F'], ['D', 'A', 'Bm', 'G', 'F#m'], ['Bb', 'F', 'Gm', 'Eb', 'Cm', 'Dm', 'F7'],
  ['A', 'E', 'F#m', 'D'], ['Eb', 'Bb', 'Cm', 'Ab', 'Fm', 'Gm', 'Db', 'Bbsus4'],
];
const CATEGORIES = ['Praise & Worship', 'Contemporary Worship', 'Gospel', 'Hymns', 'Soul Music', 'African Gospel'];

function catalogue(n) {
  return Array.from({ length: n }, (_, i) => {
    const prog = PROGRESSIONS[i % PROGRESSIONS.length];
    return {
      id: `s${i}`,
      title: `Fixture song ${i} — grace & glory`,
      artist: `Artist ${(i * 7) % 1000}`,
      key: prog[0] + (i % 5 === 0 ? 'm' : ''),
      bpm: 60 + (i % 90) + 0.4,
      duration: 180 + (i % 200),
      chords: prog,
      nBeats: 400 + (i % 300),
      category: CATEGORIES[i % CATEGORIES.length],
      plays: (i * 37) % 1001,
      createdAt: 1_700_000_000_000 + i * 1000,
      hasChords: true,
    };
  });
}

const PAGES = [
  ['home', '/'],
  ['explore', '/explore'],
  ['library', '/library'],
  ['artists', '/artists'],
  ['artist', '/artist/Artist%2014'],
  ['browse by key', '/keys/G'],
  ['history', '/history'],
  ['peer: chord quiz (no catalogue)', '/quiz'],
];
// The lists scrolled, each with what its last item reads.
const LISTS = [
  ['library', '/library', '.lib-row .st-name'],
  ['artists', '/artists', '.artist-card .artist-name'],
  ['browse by key', '/keys/G', '.song-card .sc-title'],
  ['history', '/history', '.st-row .st-name'],
];
const ADMIN_LIST = ['admin catalogue', '/admin/songs', '.admin-song .admin-row-title'];

const service = await startService();
const browser = await launchBrowser();
try {
  const list = JSON.stringify(catalogue(SONGS));
  const context = await newContext(browser, { width: 1280, height: 800 });
  await context.addInitScript((text) => {
    try {
      if (!localStorage.getItem('selv.songs.anon')) localStorage.setItem('selv.songs.anon', text);
      // A full history: the last 30 songs played.
      const recents = Array.from({ length: 30 }, (_, i) => ({ id: `s${i * 97}`, ts: Date.now() - i * 3_600_000, progress: 0.5 }));
      localStorage.setItem('tonalia.recents.v2', JSON.stringify(recents));
    } catch {
      // Frames without storage (about:blank) have no catalogue to seed.
    }
  }, list);
  await context.route(/\/api\/songs$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: list }));
  const page = await openPage(context, service.base, '/');
  await page.locator('.home-page').waitFor();

  const { threadTime, drawOnce } = await drawTimer(context, page);

  const drawRows = async (pages, timer) => {
    const out = [];
    for (const [name, path] of pages) {
      const wall = [];
      const cpu = [];
      for (let i = 0; i < DRAWS + 2; i++) {
        const before = await timer.threadTime();
        const t = await timer.drawOnce(path);
        const used = (await timer.threadTime()) - before;
        if (i >= 2) {
          wall.push(t);
          cpu.push(used);
        }
      }
      out.push([name, median(cpu), Math.min(...wall), median(wall), pct(wall, 0.9)]);
    }
    return out;
  };
  const scrollRows = async (lists, timer, p) => {
    const out = [];
    for (const [name, path, lastSel] of lists) {
      await timer.drawOnce(path);
      const s = await scrollSteps(p, timer.threadTime);
      const last = await p.evaluate((sel) => [...document.querySelectorAll(sel)].pop()?.textContent.trim() ?? '', lastSel);
      out.push([name, s, last]);
    }
    return out;
  };
  const rows = await drawRows(PAGES, { threadTime, drawOnce });
  const scrolls = await scrollRows(LISTS, { threadTime, drawOnce }, page);

  // The administrators' catalogue, signed in as one.
  const admin = await registerUser(service.base, { name: 'Bench Admin', email: `bench-${process.pid}@example.org` });
  const adminContext = await newContext(browser, { width: 1280, height: 800 });
  await adminContext.route(/\/api\/songs$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: list }));
  await signIn(adminContext, service.base, admin);
  const adminPage = await openPage(adminContext, service.base, '/quiz');
  const adminTimer = await drawTimer(adminContext, adminPage);
  rows.splice(rows.length - 1, 0, ...(await drawRows([[ADMIN_LIST[0], ADMIN_LIST[1]]], adminTimer)));
  scrolls.push(...(await scrollRows([ADMIN_LIST], adminTimer, adminPage)));
  const adminErrors = adminContext.pageErrors.map(String);
  await adminContext.close();

  await page.evaluate(() => window.navigate('/library'));
  await page.locator('.lib-row').first().waitFor();
  const keystrokes = await page.evaluate(async (typed) => {
    const input = document.querySelector('.library-page .page-search input');
    const out = [];
    const texts = [];
    for (let i = 1; i <= typed.length; i++) texts.push(typed.slice(0, i));
    for (let i = typed.length - 1; i >= 0; i--) texts.push(typed.slice(0, i));
    for (let round = 0; round < 3; round++) {
      for (const text of texts) {
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new Event('input'));
        void document.body.offsetHeight;
        out.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
    }
    return out;
  }, KEYS);
  const errors = [...context.pageErrors.map(String), ...adminErrors];
  await context.close();

  const peer = rows.find(([name]) => name.startsWith('peer'))[1];
  console.log(`catalogue pages: ${SONGS} songs cached, Chromium ${browser.version()}, ${DRAWS} draws each`);
  console.log('CPU: main-thread time of one draw (thread ticks, includes paint of the frame after it); wall: script, style and layout.');
  console.log('| page | CPU median | CPU / peer | wall min | wall median | wall p90 | target |');
  console.log('|---|---|---|---|---|---|---|');
  for (const [name, cpu, min, med, p90] of rows) {
    console.log(`| ${name} | ${cpu.toFixed(1)} ms | ${(cpu / peer).toFixed(2)} | ${min.toFixed(1)} ms | ${med.toFixed(1)} ms | ${p90.toFixed(1)} ms | < 100 ms |`);
  }
  console.log(
    `| library search keystroke (${keystrokes.length}) | | | ${Math.min(...keystrokes).toFixed(1)} ms | ${median(keystrokes).toFixed(1)} ms | ${pct(keystrokes, 0.9).toFixed(1)} ms | < 16 ms |`,
  );
  console.log('');
  console.log('Scrolling: 40 steps of 240 px from the top, then a jump to the end (End key). Handling: the page\'s scroll work with layout (wall); frame CPU: main-thread time of the step\'s frame, paint included.');
  console.log('| list | handling p95 | handling max | frame CPU median | frame CPU p95 | jump to end: CPU | last item shown | target |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const [name, s, last] of scrolls) {
    console.log(
      `| ${name} | ${pct(s.wall, 0.95).toFixed(1)} ms | ${Math.max(...s.wall).toFixed(1)} ms | ${median(s.cpu).toFixed(1)} ms | ${pct(s.cpu, 0.95).toFixed(1)} ms | ${s.jumpCpu.toFixed(1)} ms | ${last} | < 16 ms |`,
    );
  }
  if (errors.length) {
    console.error('page errors:', errors);
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  await service.stop();
}
