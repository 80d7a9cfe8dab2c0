// An administrator's corrections and the chord capture on the song page, in the real window
// against the real song service on the remote base (port 3000). Every press is a pointer click
// or a key press on the window; the page is only read, to find where things are and what they
// show. The capture's video is the suites' stand-in player, sounding a synthesised progression
// through the window's own audio output into a sound server started here, which the shell
// records.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openDatabase } from '../../server/db/index.js';
import * as songData from '../../server/data/songs.js';
import { registerUser, startService, tempDir } from '../e2e/harness.js';
import { alignment, progression, synthProgression, uploadSong, withoutBass } from '../e2e/player-fixtures.js';
import {
  findWindow, geometry, hasSoundServer, isMaximized, makeTree, requireFreeServicePort, screenshot,
  soundServer, startShell, waitFor, x, SERVICE_PORT,
} from './harness.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const START = 'selvaro://selvaro.localhost/';
const BEAT = 0.5;
const CHORDS = progression(['G', 'C', 'D', 'Em'], 4, 32);
const VIDEO = 'd16-window';
const VIDEO_CHORDS = progression(['C', 'F', 'G', 'Am'], 4, 32);

// A walk-down with a slash chord, in 3/4.
const SLASH_CHORDS = progression(['G', 'D/F#', 'Em', 'C'], 3, 24);

let service, admin, song, slashSong, pulse, tree, shell, win;
let probes = 0;

// Runs an expression (one line) in the page and answers its value.
async function probe(expression) {
  const id = ++probes;
  const from = shell.reports.length;
  shell.send(`eval (async () => { let value, error; try { value = await (${expression}); } catch (e) { error = String((e && e.message) || e); } window.__SELVARO_TEST_REPORT__({ event: 'probe', id: ${id}, value, error }); })()`);
  const answer = await shell.report(`the page's answer ${id}`, (r) => r.event === 'probe' && r.id === id, from);
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

// Waits in the page until `check` (a function's source) answers something truthy.
const until = (check, what, ms = 30000) =>
  probe(`new Promise((resolve, reject) => { const end = Date.now() + ${ms}; const tick = () => { const v = (${check})(); if (v) return resolve(v); if (Date.now() > end) return reject(new Error('timed out waiting for ' + ${JSON.stringify(what)})); setTimeout(tick, 50); }; tick(); })`);

// Clicks the middle of the first element matching `selector` (whose text starts with `text`).
async function click(selector, text = '') {
  const at = await until(`() => { const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim().startsWith(${JSON.stringify(text)})); if (!el) return null; el.scrollIntoView({ block: 'nearest' }); const r = el.getBoundingClientRect(); return r.width > 0 && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; }`, `${selector} ${text}`);
  x('xdotool', 'mousemove', '--window', win, String(at.x), String(at.y), 'click', '1');
}

const toast = (text, ms) => until(`() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === ${JSON.stringify(text)})`, `the toast "${text}"`, ms);
const cells = () => probe(`[...document.querySelectorAll('.beat-cell')].map((e) => e.textContent)`);
const stored = async (id) => (await admin.api.get(`/api/songs/${id}`)).data;

async function reload() {
  const from = shell.reports.length;
  shell.send('reload');
  await shell.report('the page reloaded', (r) => r.event === 'paint', from);
  await until(`() => typeof navigate === 'function' && document.getElementById('app')?.childElementCount > 0`, 'the interface');
}

async function openSong(id) {
  await probe(`(navigate('/song/${id}'), true)`);
  await until(`() => document.querySelectorAll('.beat-cell').length > 0 || document.querySelector('[data-capture]')`, 'the song page');
}

before(async () => {
  await requireFreeServicePort();
  // A video song as the video import leaves it: a video and a length, no chords.
  const dataDir = tempDir();
  const db = openDatabase(path.join(dataDir, 'selvaro.db'));
  await songData.create(db, { id: 'window-video', title: 'Window Video', artist: 'Video Choir', youtubeId: VIDEO, duration: 16 }, null, { announce: false });
  await db.close();
  service = await startService({ dataDir, env: { PORT: String(SERVICE_PORT) } });
  admin = await registerUser(service.base, { name: 'Window Admin' });
  song = await uploadSong(service.base, admin, { title: 'Window Edit', chords: CHORDS, key: 'G' });
  slashSong = await uploadSong(service.base, admin, { title: 'Window Walk Down', chords: SLASH_CHORDS, key: 'G' });
  assert.equal((await admin.api.patch(`/api/songs/${slashSong.id}`, { timeSignature: '3/4' })).status, 200);
  if (hasSoundServer()) pulse = await soundServer();
  tree = makeTree();
  shell = startShell(tree.exe, pulse?.env ?? {});
  await shell.report('first paint of the start page', (r) => r.event === 'paint' && r.href === START);
  win = await findWindow();
  await waitFor('a maximised window', () => isMaximized(win));
  // The embedded page signs in at the service, as its sign-in page does.
  const status = await probe(`fetch('${service.base}/api/auth/login', { method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' }, body: ${JSON.stringify(JSON.stringify({ email: admin.email, password: admin.password }))} }).then((r) => r.status)`);
  assert.equal(status, 200);
  await reload();
});

after(async () => {
  await shell?.stop();
  tree?.cleanup();
  await pulse?.stop();
  await service?.stop();
});

test('an administrator corrects chords and timing in the window', async () => {
  await openSong(song.id);
  await click('[data-edit]');
  // Beat 6 lies in the second run, C over beats 5-8.
  await click('.pw-cell[data-slot="5"]');
  assert.equal(await until(`() => document.querySelector('.popover.chord-editor .ed-head')?.textContent`, 'the editor'), 'Edit (beats 5–8)');
  await click('.popover [data-r="9"]');
  await click('.popover [data-q="m"]');
  await click('.popover [data-apply]');
  await toast('Chord updated');
  // Escape closes an editor without a change; then one beat only.
  await click('.pw-cell[data-slot="0"]');
  await until(`() => document.querySelector('.popover.chord-editor')`, 'the editor');
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'key', 'Escape');
  await until(`() => !document.querySelector('.popover')`, 'the editor to close');
  await click('.pw-cell[data-slot="0"]');
  await click('.popover [data-r="2"]');
  await click('.popover #ed-beat-only');
  await click('.popover [data-apply]');
  await until(`() => !document.querySelector('.popover')`, 'the editor to close');
  const expected = [...CHORDS];
  expected.fill('Am', 4, 8);
  expected[0] = 'D';
  assert.deepEqual((await stored(song.id)).chords, expected);
  assert.deepEqual(await cells(), expected);

  const original = (await stored(song.id)).beats;
  await click('[data-more]');
  await click('.menu-item', 'Chords late? Shift −0.25s');
  await toast('Chord timing moved −0.25 s for everyone');
  const shifted = original.map((t) => Math.round(Math.max(0, t - 0.25) * 1000) / 1000);
  await waitFor('the shifted beats stored', async () => JSON.stringify((await stored(song.id)).beats) === JSON.stringify(shifted));
  // The shift stores the corrected chords with the new times.
  assert.deepEqual((await stored(song.id)).chords, expected);
  assert.deepEqual(await cells(), expected);
  screenshot('song-page-corrected.png');

  // What the window shows after a reload is what was stored.
  await reload();
  await until(`() => document.querySelectorAll('.beat-cell').length > 0`, 'the song page again');
  assert.deepEqual(await cells(), expected);
});

test('a song with slash chords reads right in the window, in its metre and transposed', async () => {
  await openSong(slashSong.id);
  const chips = () => probe(`[...document.querySelectorAll('[data-song-chords] .cp-chip')].map((e) => e.textContent)`);
  assert.deepEqual(await chips(), ['G', 'D/F#', 'Em', 'C']);
  await click('[data-song-chords] .cp-chip', 'D/F#');
  await until(`() => document.querySelector('[data-cur-name]')?.textContent === 'D/F#'`, 'D/F# as the current chord');
  assert.equal(await probe(`document.querySelector('[data-cur-sub]').textContent`), 'D major, bass F#');
  // Bar lines every three beats in the grid; the keyboard gives the bass to the left hand.
  const bars = await probe(`[...document.querySelectorAll('.pw-cell')].map((e, i) => e.classList.contains('barline') ? i : -1).filter((i) => i >= 0)`);
  assert.deepEqual(bars.slice(0, 4), [3, 6, 9, 12]);
  assert.ok(await probe(`!!document.querySelector('[data-cur-dg] .piano-diagram.has-bass .bass-mark')`));
  await click('[data-tr-step="1"]');
  await click('[data-tr-step="1"]');
  await until(`() => document.querySelector('[data-cur-name]')?.textContent === 'E/G#'`, 'E/G# two semitones up');
  assert.deepEqual(await chips(), ['A', 'E/G#', 'F#m', 'D']);
  await click('[data-instr="ukulele"]');
  await until(`() => document.querySelector('[data-cur-dg] .dg-bass')?.textContent === 'bass: G#'`, 'the bass under the ukulele shape');
  screenshot('song-page-slash.png');
  await click('[data-view-reset]');
  await click('[data-instr="piano"]');
});

test('a pending video song gets chords aligned to its video through the shell', { skip: !hasSoundServer() && 'no sound server installed' }, async () => {
  // The stand-in video player, sounding its progression through the window's own output.
  await probe(`((0, eval)(${JSON.stringify(readFileSync(path.join(HERE, '../e2e/player-yt-standin.js'), 'utf8'))}), true)`);
  await probe(`(() => {
    const synth = (0, eval)('(' + ${JSON.stringify(synthProgression.toString())} + ')');
    const ctx = new AudioContext();
    document.addEventListener('click', () => ctx.resume(), true);
    window.__ytStandinClock = () => ctx.currentTime;
    window.__ytStandinStartMs = 400;
    let source = null;
    let buffer = null;
    window.__ytStandinSound = (id, state, position) => {
      if (source) { try { source.stop(); } catch (e) {} source = null; }
      if (state !== 1) return;
      if (!buffer) {
        const data = synth(${JSON.stringify(VIDEO_CHORDS)}, ${BEAT}, ctx.sampleRate);
        buffer = ctx.createBuffer(1, data.length, ctx.sampleRate);
        buffer.copyToChannel(data, 0);
      }
      ctx.resume();
      source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(ctx.destination);
      source.start(0, position);
    };
    return true;
  })()`.replace(/\n\s*/g, ' '));
  await openSong('window-video');
  await click('[data-capture]');
  await click('.modal [data-start-cap]');
  await until(`() => document.querySelector('.cap-hud .rec-dot')`, 'the capture panel');
  screenshot('song-page-capturing.png');
  await toast('Chords extracted and synced to the video ✓', 120000);
  const captured = await stored('window-video');
  assert.equal(captured.hasChords, true);
  assert.equal(captured.duration, 16);
  const placed = await alignment(captured, VIDEO_CHORDS, BEAT);
  assert.ok(placed.found >= VIDEO_CHORDS.length / 4, `found ${placed.found} beats`);
  // The window's sound reaches the recording through the sound server's buffers, whose delay
  // the page cannot see and which a loaded machine stretches: within 300 ms here (seen up to 214 ms under load), where a
  // lead-in left unapplied would put them 400 ms and more off.
  assert.ok(Math.abs(placed.shift) <= 0.3, `stored beats ${(placed.shift * 1000).toFixed(0)} ms off the video's time line (${placed.beats})`);
  // A loaded machine can starve the window's audio output, and beats that went silent read as
  // no chord: the beats that sounded carry the video's chords, most of them the very chord
  // the analysis reads at that moment of the video itself.
  assert.ok(placed.heard >= placed.inside / 4, `${placed.heard} of ${placed.inside} beats heard: ${placed.chords}`);
  const sounded = captured.chords.filter((c) => c !== 'N.C.');
  assert.ok(sounded.filter((c) => VIDEO_CHORDS.includes(withoutBass(c))).length >= 0.9 * sounded.length, `chords not in the video: ${placed.chords}`);
  assert.ok(placed.right >= 0.5 * placed.heard, `${placed.right} of ${placed.heard} chords as read in the video: ${placed.chords}`);
  await until(`() => document.querySelectorAll('.beat-cell').length > 0`, 'the page with its chords');
  screenshot('song-page-captured.png');
});

test('a window the size of a tablet on its side draws the narrow song page, and its tools work', async () => {
  await probe(`Promise.resolve(window.__SELVARO__.window.getCurrentWindow().toggleMaximize()).then(() => true)`);
  await waitFor('the window out of its maximised state', () => !isMaximized(win));
  x('xdotool', 'windowsize', '--sync', win, '1024', '768');
  await until(`() => window.innerWidth <= 1024 && window.innerHeight <= 768 && window.innerWidth > 900`, 'a page of 1024 × 768');
  // An address of its own, so the page is opened afresh at this size.
  await probe(`(navigate('/song/${song.id}?from=tablet'), true)`);
  await until(`() => document.querySelector('.mplayer .mpill')`, 'the narrow song page');
  const card = await probe(`document.querySelector('.mp-now').getBoundingClientRect().height / window.innerHeight`);
  assert.ok(card >= 0.18, `the current chord's box is ${(card * 100).toFixed(1)} % of the height`);
  await click('.mp-head [data-tools]');
  await until(`() => !document.querySelector('[data-tools-sheet]').hidden`, 'the tools sheet');
  await click('[data-tools-sheet] [data-instr="guitar"]');
  await until(`() => document.querySelector('[data-cur-dg] svg.fret-diagram')`, 'a guitar diagram');
  await click('[data-tools-sheet] [data-capo-pill="2"]');
  await until(`() => document.querySelector('[data-cur-dg] svg .capo-mark')`, 'the capo on the diagram');
  await click('[data-tools-sheet] [data-tools-close]');
  await until(`() => document.querySelector('[data-tools-sheet]').hidden && document.querySelector('.mplayer')`, 'the sheet closed');
  screenshot('song-page-narrow-1024x768.png');
});
