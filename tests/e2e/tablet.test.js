// The song page on a tablet on a music stand, upright (768 × 1024) and on its side (1024 × 768),
// in English and in French: the narrow page, its current chord large, every tool of the wide
// page reached from its tools sheet and used, each control big enough for a finger.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_ARGS, newContext, signIn, startService, waitFor } from './harness.js';
import { adminUser, progression, uploadSong } from './player-fixtures.js';
import { chromium } from 'playwright-core';

const shots = process.env.SELVARO_SHOTS || join(tmpdir(), 'selvaro-player-shots');
const CHORDS = progression(['C7', 'G', 'Am7', 'F'], 4, 64);

const TEXT = {
  en: { c7: 'C7', c: 'C', up: 'Db7', shape: 'A7 shape', sounds: 'sounds C7', original: 'Original', shift: 'Chord timing moved +0.25 s for everyone', back: 'Search “grace”' },
  fr: { c7: 'Do7', c: 'Do', up: 'Réb7', shape: 'forme de La7', sounds: 'son réel Do7', original: 'Origine', shift: 'Temps des accords décalé de +0,25 s pour tout le monde', back: 'Recherche « grace »' },
};

let service, browser, admin, song;

before(async () => {
  mkdirSync(shots, { recursive: true });
  service = await startService();
  browser = await chromium.launch({
    executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required', '--disable-webgl', '--disable-webgl2'],
  });
  admin = await adminUser(service.base);
  song = await uploadSong(service.base, admin, { title: 'Grace Loop', chords: CHORDS });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// Every visible control of the page (the sheet's too when it is open) narrower or lower than a
// fingertip.
const smallTargets = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.mplayer button, .mplayer a, .mplayer [role="button"]')]
      .map((el) => ({ el, r: el.getBoundingClientRect() }))
      .filter(({ el, r }) => r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden')
      .filter(({ r }) => r.width < 44 || r.height < 44)
      .map(({ el, r }) => `${el.outerHTML.slice(0, 60)} ${Math.round(r.width)}×${Math.round(r.height)}`),
  );

for (const [width, height] of [[768, 1024], [1024, 768]]) {
  for (const lang of ['en', 'fr']) {
    test(`${width}×${height} in ${lang}: the narrow page, the chord large, every tool used from the sheet`, async () => {
      const ctx = await newContext(browser, { width, height, hasTouch: true });
      // The language, set once: later loads keep what the page stored.
      await ctx.addInitScript((l) => {
        try {
          if (!sessionStorage.getItem('seeded')) {
            localStorage.setItem('tonalia.prefs', JSON.stringify({ lang: l }));
            sessionStorage.setItem('seeded', '1');
          }
        } catch {
          // Frames without storage (the video player's) have no language to set.
        }
      }, lang);
      await signIn(ctx, service.base, admin);
      const t = TEXT[lang];
      const page = await ctx.newPage();
      try {
        // Opened from a search, the way back says so.
        await page.goto(`${service.base}/search/grace`);
        await page.waitForSelector('.page-scroll');
        await page.evaluate((id) => window.history.pushState(null, '', `/song/${id}`), song.id);
        await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate')));
        await page.waitForSelector('.mplayer [data-cur-name]', { timeout: 30_000 });
        assert.equal(await page.$eval('.mp-back', (a) => a.getAttribute('aria-label')), t.back);
        assert.equal(await page.$('.pw-app'), null);

        const name = () => page.$eval('[data-cur-name]', (e) => e.textContent);
        // Full chords unless asked: the seventh shows.
        assert.equal(await name(), t.c7);
        const card = await page.$eval('.mp-now', (e) => e.getBoundingClientRect().height / window.innerHeight);
        assert.ok(card >= 0.18, `the current chord's box is ${(card * 100).toFixed(1)} % of the height`);
        const dg = await page.$eval('[data-cur-dg] svg', (e) => e.getBoundingClientRect().width);
        assert.ok(dg >= 120, `the current diagram is ${dg} px wide`);
        assert.deepEqual(await smallTargets(page), []);
        await page.screenshot({ path: join(shots, `tablet-${width}x${height}-${lang}.png`) });

        const tools = async () => {
          await page.click('.mp-head [data-tools]');
          await page.waitForSelector('[data-tools-sheet]:not([hidden])');
        };
        const inSheet = (sel) => page.click(`[data-tools-sheet] ${sel}`);
        await tools();
        assert.deepEqual(await smallTargets(page), []);

        await inSheet('[data-simp]');
        assert.equal(await name(), t.c);
        await inSheet('[data-simp]');
        assert.equal(await name(), t.c7);

        await inSheet('[data-instr="guitar"]');
        await inSheet('[data-capo-pill="3"]');
        assert.equal(await page.$eval('[data-cur-dg] .dg-shape b', (e) => e.textContent), t.shape);
        assert.equal(await page.$eval('[data-cur-dg] .dg-shape small', (e) => e.textContent), t.sounds);
        assert.ok(await page.$('[data-cur-dg] svg .capo-mark'));

        await inSheet('[data-tr-step="1"]');
        assert.equal(await name(), t.up);
        await inSheet('[data-view-reset]');
        assert.equal(await name(), t.c7);
        assert.equal(await page.$eval('.mp-quick [data-tr-val]', (e) => e.textContent), t.original);
        assert.equal(await page.$('[data-cur-dg] .dg-shape'), null);

        await inSheet('[data-speed-pct="75"]');
        assert.equal(await page.$eval('audio', (a) => a.playbackRate), 0.75);

        await inSheet('[data-tgl-metro2]');
        assert.ok(await page.$eval('[data-tools-sheet] [data-tgl-metro2]', (e) => e.classList.contains('active')));
        await inSheet('[data-tgl-metro2]');

        await inSheet('[data-tgl-sync]');
        assert.ok(await page.$eval('[data-tools-sheet] [data-tgl-sync]', (e) => e.classList.contains('active')), 'Sync lit while its row is open');
        await inSheet('[data-sync-tick="200"]');
        assert.equal(await page.$eval('[data-tools-sheet] [data-sync-val]', (e) => e.textContent), '+200 ms');
        await inSheet('[data-sync-reset]');
        await page.screenshot({ path: join(shots, `tablet-${width}x${height}-${lang}-tools.png`) });

        // The loop's beats are chosen on the grid: the sheet steps aside.
        await inSheet('[data-tgl-loop]');
        await page.waitForSelector('[data-tools-sheet]', { state: 'hidden' });
        await page.click('.mpill[data-i="4"]');
        await page.click('.mpill[data-i="7"]');
        assert.equal(await page.$$eval('.mpill.in-loop', (els) => els.length), 4);

        await tools();
        await inSheet('[data-shift="0.25"]');
        await waitFor(() => page.evaluate((text) => [...document.querySelectorAll('.toast')].some((e) => e.textContent.includes(text)), t.shift), { what: 'the shift toast' });
        await inSheet('[data-shift="-0.25"]');
        await inSheet('[data-edit]');
        await page.waitForSelector('[data-tools-sheet]', { state: 'hidden' });
        await page.click('.mpill[data-i="9"]');
        await page.waitForSelector('.chord-editor');
        await page.keyboard.press('Escape');
        await waitFor(async () => !(await page.$('.chord-editor')), { what: 'the editor to close' });
        assert.deepEqual(ctx.pageErrors, []);
      } finally {
        await ctx.close();
      }
    });
  }
}
