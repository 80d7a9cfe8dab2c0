// The administration panel in Chromium against the real song service and the video
// platform's loopback stand-in: every section with data and empty, banning, renaming an
// artist, the video key, an import and the automatic run, and who may open the panel.
// SELVARO_SHOTS=folder keeps a screenshot of each section (wide English, narrow French).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, newContext, openPage, registerUser, signIn, startService, waitFor } from './harness.js';
import { fixtureSong, seedSongs } from './catalog-fixtures.js';
import { startYouTubeStandIn, STAND_IN_KEY } from '../../server/test/youtube-stand-in.js';

const LONG = { timeout: 30_000 };
const SECTIONS = ['overview', 'songs', 'users', 'artists', 'emails', 'youtube'];
let browser;
let standIn;
let service;
let admin;
let member;

before(async () => {
  standIn = await startYouTubeStandIn();
  const songs = Array.from({ length: 9 }, (_, i) => fixtureSong(i));
  // One song imported from a video and still without chords.
  songs.push(fixtureSong(9, { title: 'Pending Video Song', chords: [], youtubeId: 'pendVid0001' }));
  const { dataDir } = await seedSongs(songs);
  service = await startService({ dataDir, env: { SELVARO_YOUTUBE_BASE: standIn.base } });
  admin = await registerUser(service.base, { name: 'Ada Admin', email: `ada-${process.pid}@example.org` });
  member = await registerUser(service.base, { name: 'Ben Member', email: `ben-${process.pid}@example.org` });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await service?.stop();
  await standIn?.close();
});

async function context(user, { width = 1280, lang = 'en' } = {}) {
  const ctx = await newContext(browser, { width, height: 900 });
  await ctx.addInitScript((language) => {
    window.__toasts = [];
    try {
      if (language === 'fr') localStorage.setItem('tonalia.prefs', JSON.stringify({ lang: 'fr' }));
    } catch {
      // about:blank has no storage
    }
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.classList?.contains('toast')) window.__toasts.push({ text: n.textContent, error: n.classList.contains('error') });
        }
      }
    }).observe(document, { childList: true, subtree: true });
  }, lang);
  if (user) await signIn(ctx, service.base, user);
  return ctx;
}

function toastSeen(page, match) {
  return waitFor(
    () => page.evaluate((m) => window.__toasts.find((t) => t.text.includes(m)) ?? null, match),
    { ...LONG, what: `a toast with "${match}"` },
  );
}

async function openSection(ctx, section) {
  const page = await openPage(ctx, service.base, `/admin/${section}`);
  await page.waitForSelector('.admin-section', { ...LONG, state: 'attached' });
  return page;
}

async function shot(page, name) {
  if (process.env.SELVARO_SHOTS) await page.screenshot({ path: path.join(process.env.SELVARO_SHOTS, `admin-${name}.png`), fullPage: true });
}

describe('the panel drawn', () => {
  it('draws every section with data, wide in English and narrow in French', async () => {
    for (const [width, lang] of [[1280, 'en'], [768, 'fr']]) {
      const ctx = await context(admin, { width, lang });
      for (const section of SECTIONS) {
        const page = await openSection(ctx, section);
        const chips = await page.locator('.admin-chips .chip').allTextContents();
        assert.equal(chips.length, 7);
        assert.equal(await page.locator('.admin-chips .chip.active').count(), 1, section);
        if (section === 'overview') {
          await page.waitForSelector('.admin-stat-value');
          const values = await page.locator('.admin-stat-value').allTextContents();
          assert.deepEqual(values.slice(0, 2), ['2', '10'], 'members and songs');
          assert.equal(await page.locator('.admin-bars').count(), 3);
          assert.equal(await page.locator('.admin-bars').nth(2).locator('.bar-line').count(), 7, 'seven days of sign-ups');
        }
        if (section === 'songs') {
          assert.equal(await page.locator('.admin-song').count(), 10);
          assert.equal(await page.locator('.admin-process-row [data-process]').count(), 1, 'the chord processing entry');
        }
        if (section === 'users') assert.equal(await page.locator('.admin-row').count(), 2);
        if (section === 'artists') await page.waitForSelector('[data-rename]');
        if (section === 'emails') await page.waitForSelector('[data-mail]');
        if (section === 'youtube') {
          await page.waitForSelector('.vid-key');
          assert.equal(await page.locator('[data-process]').isDisabled(), false, 'one song waits for chords');
        }
        // Nothing wider than the window.
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `${section} fits ${width}px`);
        await shot(page, `${section}-${width}-${lang}`);
        await page.close();
      }
      if (lang === 'fr') {
        const page = await openSection(ctx, 'youtube');
        await page.waitForSelector('text=Import automatique');
        await page.close();
      }
      assert.deepEqual(ctx.pageErrors.map(String), []);
      await ctx.close();
    }
  });

  it('an unknown section draws the chips with none active; an empty instance draws placeholders', async () => {
    const ctx = await context(admin);
    const page = await openSection(ctx, 'x');
    assert.equal(await page.locator('.admin-chips .chip.active').count(), 0);
    assert.equal(await page.locator('.admin-section').innerHTML(), '');
    await ctx.close();

    const empty = await startService();
    try {
      const first = await registerUser(empty.base, { name: 'Solo', email: `solo-${process.pid}@example.org` });
      const ectx = await newContext(browser);
      await signIn(ectx, empty.base, first);
      for (const [section, expect] of [['songs', '.empty-note'], ['artists', '.section-head'], ['youtube', '.vid-key']]) {
        const p = await openPage(ectx, empty.base, `/admin/${section}`);
        await p.waitForSelector(expect, LONG);
        if (section === 'youtube') {
          assert.equal(await p.locator('[data-process]').isDisabled(), true, 'nothing to process');
          assert.equal(await p.locator('.vid-results').isHidden(), true, 'no search without a key');
          await p.locator('.vid-search button[type="submit"]').click();
          await p.waitForSelector('text=Add your API key above first.', LONG);
        }
        await p.close();
      }
      const p = await openPage(ectx, empty.base, '/admin');
      await p.waitForSelector('.admin-stat-value');
      assert.deepEqual((await p.locator('.admin-stat-value').allTextContents()), ['1', '0', '0', '0']);
      assert.equal(await p.locator('.admin-bars').first().locator('.bar-line').count(), 0);
      await ectx.close();
    } finally {
      await empty.stop();
    }
  });

  it('sends a member or a visitor typing /admin away', async () => {
    for (const user of [member, null]) {
      const ctx = await context(user);
      const page = await openPage(ctx, service.base, '/admin/users');
      await waitFor(() => new URL(page.url()).pathname === '/', { ...LONG, what: 'the home page' });
      assert.equal(await page.locator('.admin-page').count(), 0);
      await ctx.close();
    }
  });
});

describe('the panel at work', () => {
  it('bans a member, who then sees their account suspended, and unbans them', async () => {
    const banned = await registerUser(service.base, { name: 'Cy Banned', email: `cy-${process.pid}@example.org` });
    const them = await context(banned);
    const theirs = await openPage(them, service.base, '/');

    const ctx = await context(admin);
    const page = await openSection(ctx, 'users');
    const row = page.locator('.admin-row', { hasText: 'Cy Banned' });
    await row.locator('[data-ban="true"]').click();
    await toastSeen(page, 'Banned');
    await page.locator('.admin-row', { hasText: 'Cy Banned' }).locator('.status-chip.rejected').waitFor(LONG);

    await theirs.goto(service.base + '/library');
    await theirs.waitForSelector('text=Account suspended', LONG);

    await page.locator('.admin-row', { hasText: 'Cy Banned' }).locator('[data-ban="false"]').click();
    await toastSeen(page, 'Unbanned');
    await ctx.close();
    await them.close();
  });

  it('renames an artist and the library follows', async () => {
    const ctx = await context(admin);
    const page = await openSection(ctx, 'artists');
    await page.locator('.admin-row', { hasText: 'Artist 1' }).locator('[data-rename]').click();
    const field = page.locator('.admin-rename input[name="to"]');
    await field.fill('');
    await page.locator('.admin-rename button[type="submit"]').click();
    await toastSeen(page, 'cannot be empty');
    assert.equal(await page.locator('.admin-rename').count(), 1, 'the dialog stays');
    await field.fill('Renamed Choir');
    await page.locator('.admin-rename button[type="submit"]').click();
    await toastSeen(page, 'songs updated');
    await page.locator('.admin-row', { hasText: 'Renamed Choir' }).waitFor(LONG);

    await page.locator('.sidebar a[href="/library"]').click();
    await page.waitForSelector('text=Renamed Choir', LONG);
    assert.equal(await page.locator('text=Artist 1').count(), 0);
    await ctx.close();
  });

  it('opens an e-mail from the outbox inside the window', async () => {
    const ctx = await context(admin);
    const page = await openSection(ctx, 'overview');
    await page.locator('[data-summary]').click();
    await toastSeen(page, 'Weekly summary');
    await page.locator('.admin-chips a[href="/admin/emails"]').click();
    await page.locator('[data-mail]').first().click();
    await page.waitForSelector('.admin-mail', LONG);
    assert.match(await page.locator('.admin-mail').textContent(), /weekly summary/);
    await ctx.close();
  });

  it('saves a key, searches, imports, runs the automatic import and starts the chord processing', async () => {
    const ctx = await context(admin);
    const page = await openSection(ctx, 'youtube');
    await page.locator('.vid-key input[name="key"]').fill('not a key');
    await page.locator('.vid-key button[type="submit"]').click();
    await toastSeen(page, 'not a YouTube API key');

    await page.locator('.vid-key input[name="key"]').fill(STAND_IN_KEY);
    await page.locator('.vid-key button[type="submit"]').click();
    await toastSeen(page, `····${STAND_IN_KEY.slice(-4)}`);
    await page.waitForSelector(`text=(····${STAND_IN_KEY.slice(-4)})`, LONG);
    // With a key the section searches at once; the filter left the markup title out.
    await page.waitForSelector('.vid-row', LONG);
    assert.equal(await page.locator('.vid-row').count(), 11);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    const first = page.locator('.vid-row').first();
    await first.locator('[data-import]').click();
    await toastSeen(page, 'Imported: ');
    await first.locator('.status-chip.approved').waitFor(LONG);

    await page.locator('[data-auto-run]').click();
    await toastSeen(page, '→ +');
    await page.waitForSelector('text=Last run', LONG);

    await page.locator('[data-auto-toggle]').click();
    await page.waitForSelector('.vid-auto .status-chip.approved', LONG);
    await page.locator('[data-auto-toggle]').click();
    await page.waitForSelector('.vid-auto .status-chip.rejected', LONG);

    await page.locator('[data-process]').click();
    await waitFor(
      () => page.evaluate(() => document.querySelector('.modal') !== null || window.__toasts.length > 0),
      { ...LONG, what: 'the chord processing to answer' },
    );
    assert.deepEqual(ctx.pageErrors.map(String), []);
    await ctx.close();
  });
});
