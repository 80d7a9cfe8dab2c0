// Search benchmark in Chromium against the real song service, with a catalogue of 5,000
// songs in the local cache (the service answers the same list), as a visitor (no video
// search is made):
//  - keystroke: one input event in the sidebar's search field to its suggestion rows drawn
//    and laid out, over a typed and erased text: words, words with a slip ("faithfull"), a
//    key ("D min") and a run of chords ("Am F C G"), each row its own text;
//  - search page: one `__route()` of /search/{text}, style and layout forced before the clock
//    stops, wide (1280 px) and narrow (768 px), for a text every song matches, a text a few
//    match, and a pasted link;
//  - scrolling the page every song matches, wide and narrow: per step the page's scroll
//    handling and the frame's CPU time, p95, and a jump to the end that must show the last song.
// 5,000 songs by 1,000 artists.
// Peer in the same run: the chord quiz page, a framed page that reads no catalogue.
import { launchBrowser, newContext, openPage, startService } from '../../tests/e2e/harness.js';
import { drawTimer } from '../draw-timer.mjs';
import { scrollSteps } from '../list-scroll.mjs';

const SONGS = Number(process.env.BENCH_SONGS || 5000);
const DRAWS = Number(process.env.BENCH_DRAWS || 15);
// The word search as before is the peer of the others: same loop, same catalogue, same run.
const TYPED = [
  ['words (peer)', 'grace song 12'],
  ['one slip in a long word', 'faithfull glory'],
  ['a key', 'D min'],
  ['a run of chords', 'Am F C G'],
];
// Progressions as songs hold them: a few four-chord loops in every key, with a bridge.
const LOOPS = [['I', 'V', 'vi', 'IV'], ['vi', 'IV', 'I', 'V'], ['I', 'IV', 'vi', 'V'], ['ii', 'V', 'I', 'vi']];
const DEGREE = { I: [0, ''], ii: [2, 'm'], iii: [4, 'm'], IV: [5, ''], V: [7, ''], vi: [9, 'm'] };
const NAMES = ['C', 'Db', 'D', 'Eb', 'E', 'F', 'Gb', 'G', 'Ab', 'A', 'Bb', 'B'];
const changesOf = (i) => {
  const tonic = (i * 5) % 12;
  const chord = (d) => NAMES[(tonic + DEGREE[d][0]) % 12] + DEGREE[d][1];
  const verse = LOOPS[i % LOOPS.length].map(chord);
  const bridge = LOOPS[(i + 1) % LOOPS.length].map(chord);
  return { key: NAMES[tonic], changes: [...verse, ...verse, ...bridge, ...bridge, ...verse].join(' '), chords: [...new Set(verse)] };
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const CATEGORIES = ['Praise & Worship', 'Contemporary Worship', 'Gospel', 'Hymns', 'Soul Music', 'African Gospel'];
const catalogue = (n) =>
  Array.from({ length: n }, (_, i) => ({
    id: `s${i}`,
    title: `Fixture song ${i} — ${i % 3 ? 'grace' : 'grâce'} & glory${i % 7 ? '' : ' faithful'}`,
    artist: `Artist ${(i * 7) % 1000}`,
    ...changesOf(i),
    bpm: 60 + (i % 90) + 0.4,
    duration: 180 + (i % 200),
    nBeats: 400,
    category: CATEGORIES[i % CATEGORIES.length],
    plays: (i * 37) % 1001,
    createdAt: 1_700_000_000_000 + i * 1000,
    hasChords: true,
  }));

const PAGES = [
  ['every song matches ("grace")', '/search/grace'],
  ['a few match ("song 123")', '/search/song%20123'],
  ['pasted link', `/search/${encodeURIComponent('https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC')}`],
  ['peer: chord quiz (no catalogue)', '/quiz'],
];

const service = await startService();
const browser = await launchBrowser();
const list = JSON.stringify(catalogue(SONGS));

async function cataloguePage(width) {
  const context = await newContext(browser, { width, height: 800 });
  await context.addInitScript((text) => {
    try {
      if (!localStorage.getItem('selv.songs.anon')) localStorage.setItem('selv.songs.anon', text);
    } catch {
      // Frames without storage have no catalogue to seed.
    }
  }, list);
  await context.route(/\/api\/songs$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: list }));
  const page = await openPage(context, service.base, '/quiz');
  return { context, page, ...(await drawTimer(context, page)) };
}

async function scrollRow({ page, threadTime, drawOnce }, label, lastSel) {
  await drawOnce(PAGES[0][1]);
  const s = await scrollSteps(page, threadTime);
  const last = await page.evaluate((sel) => [...document.querySelectorAll(sel)].pop()?.textContent.trim() ?? '', lastSel);
  return [`${label}: ${PAGES[0][0]}`, s, last];
}

async function pageRows({ threadTime, drawOnce }, label) {
  const rows = [];
  for (const [name, path] of PAGES) {
    const wall = [];
    const cpu = [];
    for (let i = 0; i < DRAWS + 2; i++) {
      const before = await threadTime();
      const t = await drawOnce(path);
      const used = (await threadTime()) - before;
      if (i >= 2) {
        wall.push(t);
        cpu.push(used);
      }
    }
    rows.push([`${label}: ${name}`, median(cpu), Math.min(...wall), median(wall), pct(wall, 0.9), '< 100 ms']);
  }
  return rows;
}

try {
  const wide = await cataloguePage(1280);
  const rows = await pageRows(wide, 'wide');
  const scrolls = [await scrollRow(wide, 'wide', '.song-card .sc-title')];
  await wide.page.evaluate(() => window.navigate('/'));
  await wide.page.locator('#tb-search input[data-autosuggest="1"]').waitFor();
  const keystrokes = [];
  for (const [label, typed] of TYPED) {
    const times = await wide.page.evaluate(async (typed) => {
      const input = document.querySelector('#tb-search input');
      input.focus();
      const texts = [];
      for (let i = 1; i <= typed.length; i++) texts.push(typed.slice(0, i));
      for (let i = typed.length - 1; i >= 1; i--) texts.push(typed.slice(0, i));
      const out = [];
      for (let round = 0; round < 3; round++) {
        for (const text of texts) {
          const t0 = performance.now();
          input.value = text;
          input.dispatchEvent(new Event('input'));
          void document.querySelector('.suggest-pop').offsetHeight;
          out.push(performance.now() - t0);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        }
      }
      return out;
    }, typed);
    keystrokes.push([label, typed, times]);
  }
  const errors = wide.context.pageErrors.map(String);
  await wide.context.close();

  const narrow = await cataloguePage(768);
  rows.push(...(await pageRows(narrow, 'narrow')));
  scrolls.push(await scrollRow(narrow, 'narrow', '.m-search-row .m-title'));
  errors.push(...narrow.context.pageErrors.map(String));
  await narrow.context.close();

  const peer = (label) => rows.find(([name]) => name === `${label}: peer: chord quiz (no catalogue)`)[1];
  console.log(`search: ${SONGS} songs cached, Chromium ${browser.version()}, ${DRAWS} draws each`);
  console.log('CPU: main-thread time of one draw (thread ticks, includes paint of the frame after it); wall: script, style and layout.');
  console.log('| measure | CPU median | CPU / peer | wall min | wall median | wall p90 | target |');
  console.log('|---|---|---|---|---|---|---|');
  for (const [name, cpu, min, med, p90, target] of rows) {
    const ratio = (cpu / peer(name.split(':')[0])).toFixed(2);
    console.log(`| ${name} | ${cpu.toFixed(1)} ms | ${ratio} | ${min.toFixed(1)} ms | ${med.toFixed(1)} ms | ${p90.toFixed(1)} ms | ${target} |`);
  }
  const peerKeys = median(keystrokes[0][2]);
  for (const [label, typed, times] of keystrokes) {
    console.log(
      `| keystroke → suggestion rows, ${label} "${typed}" (${times.length}) | | ${(median(times) / peerKeys).toFixed(2)} | ${Math.min(...times).toFixed(1)} ms | ${median(times).toFixed(1)} ms | ${pct(times, 0.9).toFixed(1)} ms | < 16 ms |`,
    );
  }
  console.log('');
  console.log('Scrolling: 40 steps of 240 px from the top, then a jump to the end (End key). Handling: the page\'s scroll work with layout (wall); frame CPU: main-thread time of the step\'s frame, paint included.');
  console.log('| list | handling p95 | handling max | frame CPU median | frame CPU p95 | jump to end: CPU | last song shown | target |');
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
