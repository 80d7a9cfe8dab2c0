// Song page frames where WebGL is drawn in software: headless Chromium (SwiftShader) and the
// desktop window (WebKitGTK under Xvfb, the real shell). A 6-minute song of 700 beats plays with
// the rings backdrop; for each frame the benchmark takes the interval to the next one and the
// page's own work in it (every animation-frame callback of the page, timed in the page; the
// frame update alone is shown too). Peers in the same run: Chromium with WebGL off (no
// backdrop), and a blank page's requestAnimationFrame loop in the same browser and in the same
// window, which shows what the machine's load alone does to frame intervals; and the window on
// WebKit's DMA-BUF renderer, the one it used before the shell chose by the machine's GPU.
//   node bench/frames/run.mjs BUILD_DIR   (FRAMES_BENCH_SECONDS=20 of playback per row)
// The desktop rows need DISPLAY (bench/frames.sh starts Xvfb), the test shell in BUILD_DIR and
// port 3000 free; without them they are skipped with the reason.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, newContext, startService, tempDir } from '../../tests/e2e/harness.js';
import { adminUser, progression, synthWav, uploadSong } from '../../tests/e2e/player-fixtures.js';
import { hasSoundServer, makeTree, portAnswers, soundServer, startShell, SERVICE_PORT } from '../../tests/desktop/harness.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BUILD = path.resolve(process.argv[2] || 'build');
const SECONDS = Number(process.env.FRAMES_BENCH_SECONDS || 20);
const PROBE = readFileSync(path.join(HERE, 'page-probe.js'), 'utf8');
const BEATS = 700;
const LENGTH_S = 360;
const BEAT = LENGTH_S / BEATS;

const say = (text) => process.stderr.write(`frames bench: ${text}\n`);

const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};

async function longSong(base) {
  const admin = await adminUser(base);
  const chords = progression(['C', 'G7', 'Am', 'Fmaj7', 'Dm7', 'Gsus4', 'Em', 'A7'], 3, BEATS);
  return uploadSong(base, admin, {
    title: 'Long Song',
    chords,
    wav: synthWav({ chords, beat: BEAT, rate: 8000 }),
    analysis: { bpm: Math.round((60 / BEAT) * 10) / 10, key: 'C', duration: LENGTH_S, beats: chords.map((_, i) => Math.round(i * BEAT * 1000) / 1000), chords },
  });
}

async function chromiumRows(results) {
  const service = await startService();
  try {
    const song = await longSong(service.base);
    for (const [name, args] of [
      ['Chromium, backdrop (SwiftShader WebGL2)', []],
      ['Chromium, WebGL off (no backdrop)', ['--disable-webgl', '--disable-webgl2']],
    ]) {
      const browser = await chromium.launch({
        executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
        args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required', ...args],
      });
      try {
        say(name);
        const context = await newContext(browser, { width: 1440, height: 900 });
        await context.addInitScript(PROBE);
        const page = await context.newPage();
        await page.goto(`${service.base}/song/${song.id}`);
        await page.waitForFunction(() => document.querySelector('audio')?.readyState >= 2, null, { timeout: 60_000 });
        await page.click('[data-repeat]');
        await page.click('[data-play]');
        await page.waitForFunction(() => document.querySelector('audio').currentTime > 0.5, null, { timeout: 30_000 });
        // The pointer rests outside the page, as it does while a musician plays along.
        await page.mouse.move(0, 0);
        results.push({ name, ...(await page.evaluate((ms) => window.measureFrames(ms), SECONDS * 1000)) });
        if (!args.length) {
          await page.close();
          const blank = await context.newPage();
          await blank.goto('about:blank');
          await blank.evaluate(PROBE);
          results.push({ name: 'Chromium, blank page (peer)', ...(await blank.evaluate((ms) => window.measureFrames(ms), SECONDS * 1000)) });
        }
        await context.close();
      } finally {
        await browser.close();
      }
    }
  } finally {
    await service.stop();
  }
}

async function desktopRows(results, skipped, { label = '', env = {} } = {}) {
  // The window harness takes the shell from SELVARO_BIN (bench/frames.sh sets it).
  const bin = process.env.SELVARO_BIN || path.join(BUILD, 'selvaro-test-shell');
  if (!process.env.SELVARO_BIN) return skipped.push('SELVARO_BIN is not set (bench/frames.sh sets it)');
  if (!process.env.DISPLAY) return skipped.push('no X display (bench/frames.sh starts one)');
  if (!existsSync(bin)) return skipped.push(`${bin} is missing (make build)`);
  if (await portAnswers(SERVICE_PORT)) return skipped.push(`port ${SERVICE_PORT} is taken; the window's song service needs it`);
  const service = await startService({ dataDir: tempDir(), env: { PORT: String(SERVICE_PORT) } });
  const pulse = hasSoundServer() ? await soundServer() : null;
  const tree = makeTree();
  const shell = startShell(tree.exe, { ...(pulse?.env ?? {}), ...env });
  let probes = 0;
  const probe = async (expression) => {
    const id = ++probes;
    const from = shell.reports.length;
    shell.send(`eval (async () => { let value, error; try { value = await (${expression}); } catch (e) { error = String((e && e.message) || e); } window.__SELVARO_TEST_REPORT__({ event: 'probe', id: ${id}, value, error }); })()`);
    const answer = await shell.report(`the page's answer ${id}`, (r) => r.event === 'probe' && r.id === id, from);
    if (answer.error) throw new Error(answer.error);
    return answer.value;
  };
  const until = (check, what, ms = 60_000) =>
    probe(`new Promise((resolve, reject) => { const end = Date.now() + ${ms}; const tick = () => { const v = (${check})(); if (v) return resolve(v); if (Date.now() > end) return reject(new Error('timed out waiting for ' + ${JSON.stringify(what)})); setTimeout(tick, 50); }; tick(); })`);
  const open = async (href) => {
    const from = shell.reports.length;
    shell.send(`navigate ${href}`);
    await shell.report(`${href} drawn`, (r) => r.event === 'paint' && r.href === href, from);
    await probe(`((0, eval)(${JSON.stringify(PROBE)}), true)`);
  };
  try {
    say('desktop window');
    const song = await longSong(service.base);
    await shell.report('the start page', (r) => r.event === 'paint');
    await open(`selvaro://selvaro.localhost/song/${song.id}`);
    await until(`() => document.querySelector('audio')?.readyState >= 2 && document.querySelector('[data-play]')`, 'the song page');
    await probe(`(document.querySelector('[data-repeat]').click(), document.querySelector('[data-play]').click(), true)`);
    await until(`() => document.querySelector('audio').currentTime > 0.5`, 'playback');
    results.push({ name: `desktop window${label}${pulse ? '' : ' (no sound server: silent)'}, backdrop`, ...(await probe(`measureFrames(${SECONDS * 1000})`)) });
    await open('selvaro://selvaro.localhost/blank');
    await probe(`(document.documentElement.replaceChildren(document.createElement('body')), true)`);
    if (label) return;
    results.push({ name: 'desktop window, blank page (peer)', ...(await probe(`measureFrames(${SECONDS * 1000})`)) });
  } finally {
    await shell.stop();
    tree.cleanup();
    await pulse?.stop();
    await service.stop();
  }
}

const results = [];
const skipped = [];
await chromiumRows(results);
try {
  await desktopRows(results, skipped);
  // The same window on WebKit's DMA-BUF renderer, which the shell turns off where the machine
  // has no GPU render node: what the window did before.
  await desktopRows(results, skipped, { label: ' on the DMA-BUF renderer', env: { WEBKIT_DISABLE_DMABUF_RENDERER: '0' } });
} catch (err) {
  skipped.push(`the desktop window failed: ${err.message}`);
}

const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : '—');
console.log(`\nSong page frames on software GL: 6-minute song, ${BEATS} beats, wide layout, ${SECONDS} s of playback per column; load average ${load}`);
console.log(`| measure | ${results.map((r) => r.name).join(' | ')} | target |`);
console.log(`| --- | ${results.map(() => '---').join(' | ')} | --- |`);
const row = (label, fn, target = '') => console.log(`| ${label} | ${results.map(fn).join(' | ')} | ${target} |`);
row('backdrop', (r) => (r.motion ? `${r.motion}, ${r.buffer}` : 'none'));
row('frames', (r) => String(r.gaps.length));
row('frame interval, median', (r) => ms(pct(r.gaps, 50)));
row('frame interval, p99', (r) => ms(pct(r.gaps, 99)), '≤ 20 ms');
row('frames later than 25 ms', (r) => `${r.gaps.filter((g) => g > 25).length}`);
row("page's work per frame, p99", (r) => ms(pct(r.work, 99)), '≤ 2 ms');
row('frame update alone, p99', (r) => (r.tick.length ? ms(pct(r.tick, 99)) : '—'));
for (const s of skipped) console.log(`\nDesktop window rows skipped: ${s}`);
