// The chord reference and the chord quiz in Chromium, against the real song service serving the
// built interface.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService, launchBrowser, newContext, openPage } from './harness.js';
import { parse, tones } from '../../client/theory/symbols.js';

const shots = process.env.SELVARO_SHOTS || join(tmpdir(), 'selvaro-learn-shots');
let service, browser, context;

before(async () => {
  mkdirSync(shots, { recursive: true });
  service = await startService();
  browser = await launchBrowser();
  context = await newContext(browser, { width: 1280, height: 900 });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

const open = (path) => openPage(context, service.base, path);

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

test('/chords/10 is spelled as Bb major spells it, and a chip click moves to another root', async () => {
  const page = await open('/chords/10');
  try {
    await page.waitForSelector('.pchip.active');
    assert.equal(await page.$eval('.pchip.active', (a) => a.textContent.trim()), 'Key of Bb');
    const names = (await textsOf(page, '.pc4j-name')).map((n) => n.split(' ')[0]);
    assert.deepEqual(names, ['Bb', 'Cm', 'Dm', 'Eb', 'F', 'Gm']);
    assert.equal((await textsOf(page, '.pc4j-notes'))[1], 'C · Eb · G');
    await page.click('.pchip[href="/chords/2"]');
    await page.waitForFunction(() => document.querySelector('.pchip.active')?.textContent.trim() === 'Key of D');
    assert.equal(new URL(page.url()).pathname, '/chords/2');
  } finally {
    await page.close();
  }
});

test('the root comes from the address, C when missing or unreadable, B past the top', async () => {
  const page = await context.newPage();
  try {
    for (const [path, key] of [['/chords', 'C'], ['/chords/14', 'B'], ['/chords/x', 'C'], ['/chords/5abc', 'C'], ['/chords/3.7', 'C']]) {
      await page.goto(service.base + path);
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

test('the pages raise no script errors', () => {
  assert.deepEqual(context.pageErrors.map(String), []);
});
