// The chord reference and the chord quiz in Chromium, against the real song service serving the
// built interface.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { parse, tones } from '../../client/theory/symbols.js';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const shots = process.env.SELVARO_SHOTS || join(tmpdir(), 'selvaro-learn-shots');
let service, base, browser, dataDir, profile;

function startService() {
  return new Promise((ok, fail) => {
    const child = spawn(process.execPath, ['server/index.js'], {
      cwd: repo,
      env: {
        ...process.env, PORT: '0', HOST: '127.0.0.1', SELVARO_DATA: dataDir, SELVARO_DEMO: '0',
        SELVARO_CLIENT_DIR: process.env.SELVARO_CLIENT_DIR || join(repo, 'client/dist'),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    const deadline = setTimeout(() => { child.kill(); fail(new Error('service did not start: ' + out)); }, 20_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) { clearTimeout(deadline); ok({ child, url: m[1] }); }
    });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => { clearTimeout(deadline); fail(new Error(`service exited (${code}): ${out}`)); });
  });
}

before(async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'selvaro-learn-data-'));
  profile = await mkdtemp(join(tmpdir(), 'selvaro-learn-chromium-'));
  await mkdir(shots, { recursive: true });
  ({ child: service, url: base } = await startService());
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
  });
});

after(async () => {
  await browser?.close();
  if (service && service.exitCode === null) {
    const gone = new Promise((ok) => service.once('exit', ok));
    service.kill('SIGTERM');
    await gone;
  }
  await rm(dataDir, { recursive: true, force: true });
  await rm(profile, { recursive: true, force: true });
});

async function open(path) {
  const page = await browser.newPage();
  await page.goto(base + path);
  return page;
}

const textsOf = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

test('/chords/7 shows the primary chords of G', async () => {
  const page = await open('/chords/7');
  try {
    await page.waitForSelector('.pc4j-card');
    const names = await textsOf(page, '.pc4j-name');
    assert.deepEqual(names.map((n) => n.split(' ')[0]), ['G', 'Am', 'Bm', 'C', 'D', 'Em']);
    assert.equal((await textsOf(page, '.pc4j-notes'))[4], 'D · F# · A');
    assert.equal(await page.$eval('.nav-item.active', (a) => a.dataset.key), 'chords');
    // The chord module is published for the rest of the interface under its global name.
    assert.deepEqual(await page.evaluate(() => globalThis.Chords?.guitarShape('F')?.frets), [1, 3, 3, 2, 1, 1]);
    await page.screenshot({ path: join(shots, 'chords-7.png'), fullPage: true });
  } finally {
    await page.close();
  }
});

test('/chords/10 is spelled with sharps, and a chip click moves to another root', async () => {
  const page = await open('/chords/10');
  try {
    await page.waitForSelector('.pchip.active');
    assert.equal(await page.$eval('.pchip.active', (a) => a.textContent.trim()), 'Key of A#');
    const names = (await textsOf(page, '.pc4j-name')).map((n) => n.split(' ')[0]);
    assert.deepEqual(names, ['A#', 'Cm', 'Dm', 'D#', 'F', 'Gm']);
    await page.click('.pchip[href="/chords/2"]');
    await page.waitForFunction(() => document.querySelector('.pchip.active')?.textContent.trim() === 'Key of D');
    assert.equal(new URL(page.url()).pathname, '/chords/2');
  } finally {
    await page.close();
  }
});

test('the root comes from the address, C when missing or unreadable, B past the top', async () => {
  const page = await browser.newPage();
  try {
    for (const [path, key] of [['/chords', 'C'], ['/chords/14', 'B'], ['/chords/x', 'C']]) {
      await page.goto(base + path);
      await page.waitForSelector('.pchip.active');
      assert.equal(await page.$eval('.pchip.active', (a) => a.textContent.trim()), `Key of ${key}`, path);
    }
  } finally {
    await page.close();
  }
});

// Reads the lit keyboard the way a player would: the keys that are lit, and which one is the root.
async function rightAnswer(page) {
  const { lit, root, options } = await page.evaluate(() => ({
    lit: [...document.querySelectorAll('.quiz-keys rect')].filter((r) => r.getAttribute('stroke') === '#17382C').map((r) => Number(r.dataset.pc)),
    root: Number(document.querySelector('.quiz-keys rect[fill="#A9D583"]').dataset.pc),
    options: [...document.querySelectorAll('.quiz-option')].map((b) => b.dataset.chord),
  }));
  const sorted = (xs) => [...xs].sort((a, b) => a - b).join();
  const right = options.filter((c) => parse(c).root === root && sorted(tones(c)) === sorted(lit));
  assert.equal(right.length, 1, `one option matches the keys ${lit} (root ${root}) among ${options}`);
  return { right: right[0], wrong: options.find((c) => c !== right[0]) };
}

for (const [rightCount, message] of [[10, 'Excellent! You know your chords.'], [6, 'Nice work — keep practicing.']]) {
  test(`a quiz with ${rightCount} right answers ends on its message`, async () => {
    const page = await open('/quiz');
    try {
      await page.waitForSelector('.quiz-option');
      for (let i = 0; i < 10; i++) {
        assert.equal(await page.$eval('[data-qnum]', (e) => e.textContent), `${i + 1} / 10`);
        assert.equal(await page.$eval('.quiz-next', (b) => b.disabled), true);
        const { right, wrong } = await rightAnswer(page);
        const pick = i < rightCount ? right : wrong;
        await page.click(`.quiz-option[data-chord="${pick}"]`);
        const feedback = await page.$eval('.quiz-feedback', (e) => e.textContent);
        assert.equal(feedback, i < rightCount ? '✓ Correct!' : `✗ It was ${right}`);
        if (i === 0) await page.screenshot({ path: join(shots, `quiz-answered-${rightCount}.png`) });
        await page.click('.quiz-next');
      }
      await page.waitForSelector('.quiz-final-score');
      assert.equal(await page.$eval('.quiz-final-score', (e) => e.textContent), `${rightCount} / 10`);
      assert.equal(await page.$eval('.quiz-final-msg', (e) => e.textContent), message);
      assert.equal(await page.$eval('[data-score]', (e) => e.textContent), String(rightCount));
      await page.screenshot({ path: join(shots, `quiz-final-${rightCount}.png`) });

      // "Play again" starts over with a fresh quiz on the same page.
      await page.click('.quiz-again');
      await page.waitForSelector('.quiz-option');
      assert.equal(await page.$eval('[data-qnum]', (e) => e.textContent), '1 / 10');
      assert.equal(await page.$eval('[data-score]', (e) => e.textContent), '0');
    } finally {
      await page.close();
    }
  });
}
