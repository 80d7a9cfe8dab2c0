// Chord and timing corrections on the song page, in Chromium against the real song service:
// what the page shows after each change must be what a reload reads back from the service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext, registerUser, signIn, startService, waitFor } from './harness.js';
import { adminUser, progression, uploadSong } from './player-fixtures.js';

const CHORDS = progression(['G', 'C', 'D', 'Em'], 4, 32);
let service, browser, admin, song;

before(async () => {
  service = await startService();
  browser = await launchBrowser();
  admin = await adminUser(service.base);
  song = await uploadSong(service.base, admin, { title: 'Edit Me', chords: CHORDS, key: 'G' });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

async function songPage(user, { width = 1280 } = {}) {
  const ctx = await newContext(browser, { width, height: 860 });
  if (user) await signIn(ctx, service.base, user);
  const page = await ctx.newPage();
  await page.goto(`${service.base}/song/${song.id}`);
  await page.waitForSelector('[data-cur-name]', { timeout: 30_000 });
  await page.waitForFunction(() => document.querySelectorAll('.beat-cell').length > 0, null, { timeout: 30_000 });
  return { ctx, page };
}

const cells = (page) => page.$$eval('.beat-cell', (els) => els.map((e) => e.textContent));
const stored = async () => (await admin.api.get(`/api/songs/${song.id}`)).data;
const toastSeen = (page, text) =>
  waitFor(() => page.evaluate((t) => [...document.querySelectorAll('.toast')].some((e) => e.textContent === t), text), { what: `toast "${text}"` });

test('an administrator relabels a run, then one beat, and a reload shows the same chords', async () => {
  const { ctx, page } = await songPage(admin);
  try {
    await page.click('[data-edit]');
    // Beat 6 (slot 5) lies in the second run, C over beats 5-8.
    await page.click('.pw-cell[data-slot="5"]');
    const pop = page.locator('.popover.chord-editor');
    assert.equal(await pop.locator('.ed-head').textContent(), 'Edit (beats 5–8)');
    assert.equal(await pop.locator('[data-r].sel').textContent(), 'C');
    assert.equal(await page.locator('.pw-cell.editing').count(), 1);
    await pop.locator('[data-r="9"]').click();
    await pop.locator('[data-q="m7"]').click();
    await pop.locator('[data-apply]').click();
    await toastSeen(page, 'Chord updated');
    assert.equal(await pop.count(), 0);

    // One beat only, inside the first run; Escape closes an editor without a request.
    await page.click('.pw-cell[data-slot="2"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.popover').count(), 0);
    await page.click('.pw-cell[data-slot="2"]');
    await pop.locator('[data-r="4"]').click();
    await pop.locator('[data-q="m"]').click();
    await pop.locator('#ed-beat-only').check();
    await pop.locator('[data-apply]').click();
    await waitFor(async () => (await page.locator('.popover').count()) === 0, { what: 'the editor to close' });

    const expected = [...CHORDS];
    expected.fill('Am7', 4, 8);
    expected[2] = 'Em';
    assert.deepEqual((await stored()).chords, expected);
    // Full chords by default: the seventh shows as stored.
    assert.deepEqual(await cells(page), expected);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('.beat-cell').length > 0, null, { timeout: 30_000 });
    assert.deepEqual(await cells(page), expected);
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('shifting the timing twice earlier and back stores every step', async () => {
  const { ctx, page } = await songPage(admin);
  try {
    const original = (await stored()).beats;
    const shift = async (label, toastText) => {
      await page.click('[data-more]');
      await page.locator('.menu-item', { hasText: label }).click();
      await toastSeen(page, toastText);
    };
    await shift('Chords late? Shift −0.25s', 'Chord timing moved −0.25 s for everyone');
    await shift('Chords late? Shift −0.25s', 'Chord timing moved −0.25 s for everyone');
    const early = original.map((t) => Math.round(Math.max(0, t - 0.5) * 1000) / 1000);
    await waitFor(async () => JSON.stringify((await stored()).beats) === JSON.stringify(early), { what: 'the shifted beats stored' });
    await shift('Chords early? Shift +0.25s', 'Chord timing moved +0.25 s for everyone');
    await shift('Chords early? Shift +0.25s', 'Chord timing moved +0.25 s for everyone');
    // The first beat was floored at 0 on the way down, so it comes back at 0.5.
    const back = early.map((t) => Math.round((t + 0.5) * 1000) / 1000);
    await waitFor(async () => JSON.stringify((await stored()).beats) === JSON.stringify(back), { what: 'the grid shifted back' });
    assert.deepEqual(back, [0.5, ...original.slice(1)]);
    assert.deepEqual(ctx.pageErrors, []);
  } finally {
    await ctx.close();
  }
});

test('a member sees no edit controls, no corrections in the menu, and the service refuses edits', async () => {
  const member = await registerUser(service.base, { name: 'Member' });
  const { ctx, page } = await songPage(member);
  try {
    assert.equal(await page.locator('[data-edit]').count(), 0);
    await page.click('[data-more]');
    const items = await page.$$eval('.menu-item', (els) => els.map((e) => e.textContent));
    assert.ok(items.length > 0);
    assert.ok(!items.some((t) => /Shift|Edit chords|Extract/.test(t)), items.join(', '));
    const res = await member.api.patch(`/api/songs/${song.id}`, { edit: { from: 0, to: 0, label: 'C' } });
    assert.equal(res.status, 403);
  } finally {
    await ctx.close();
  }
});
