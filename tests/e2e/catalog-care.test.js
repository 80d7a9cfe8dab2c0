// Looking after the catalogue in Chromium against the real song service: an administrator
// corrects a song's details and sees them on every page, deletes a song and takes it back,
// and anyone finds songs by a run of chords (as written, then in any key), by key, and reaches
// the search with Ctrl+K.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, registerUser, signIn, startService, toastContext, waitFor } from './harness.js';
import { progression, uploadSong } from './player-fixtures.js';

const SHOTS = process.env.SELVARO_SHOTS;

let browser, service, admin, member, minor, eMinor, waltz;
before(async () => {
  browser = await launchBrowser();
  service = await startService();
  admin = await registerUser(service.base, { name: 'Care Admin' });
  member = await registerUser(service.base, { name: 'Care Member' });
  minor = await uploadSong(service.base, admin, { title: 'Lead Me Home', key: 'Am', chords: progression(['Am', 'F', 'C', 'G'], 4, 48) });
  eMinor = await uploadSong(service.base, admin, { title: 'Morning Light', key: 'Em', chords: progression(['Em', 'C', 'G', 'D'], 4, 48) });
  waltz = await uploadSong(service.base, admin, { title: 'waltz Bb 3 4', artist: 'Unknown artist', key: 'Bb', chords: progression(['Bb', 'Eb', 'F'], 3, 36) });
  if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

async function openAs(user, pathName, width = 1280) {
  const context = await toastContext(browser, { width, height: 900 });
  context.setDefaultTimeout(30_000);
  if (user) await signIn(context, service.base, user);
  const page = await openPage(context, service.base, pathName);
  return { context, page };
}

const names = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.textContent.trim()));

describe('an administrator', () => {
  it('corrects a song’s details from the administration row and sees them everywhere', async () => {
    const { context, page } = await openAs(admin, '/admin/songs');
    const row = page.locator(`.admin-song[data-id="${waltz.id}"]`);
    await row.locator('[data-edit]').click();
    const form = page.locator('.modal form.song-details');
    await form.locator('[name="title"]').fill('Waltz in B flat');
    await form.locator('[name="artist"]').fill('Ana Ruiz');
    await form.locator('[name="key"]').selectOption('Gm');
    await form.locator('[name="bpm"]').fill('92.5');
    await form.locator('[name="timeSignature"]').selectOption('3/4');
    // A tempo out of range is refused in the dialog before anything is sent.
    await form.locator('[name="bpm"]').fill('900');
    await form.locator('button[type="submit"]').click();
    await page.locator('.modal .form-err', { hasText: 'between 20 and 400' }).waitFor();
    await form.locator('[name="bpm"]').fill('92.5');
    await form.locator('button[type="submit"]').click();
    await page.locator('.modal').waitFor({ state: 'detached' });
    await row.locator('.admin-row-title', { hasText: 'Waltz in B flat' }).waitFor();

    const full = (await admin.api.get(`/api/songs/${waltz.id}`)).data;
    assert.deepEqual([full.title, full.artist, full.key, full.bpm, full.timeSig], ['Waltz in B flat', 'Ana Ruiz', 'Gm', 92.5, '3/4']);
    // Only this song changed artist: the other songs keep theirs.
    assert.equal((await admin.api.get(`/api/songs/${minor.id}`)).data.artist, 'Selvaro Choir');

    // The library, the search and the song page all show the new details.
    await page.evaluate(() => window.navigate('/library'));
    await page.locator('.lib-row .st-name', { hasText: 'Waltz in B flat' }).waitFor();
    await page.evaluate(() => window.navigate('/search/ana%20ruiz'));
    await page.locator('.song-card', { hasText: 'Waltz in B flat' }).waitFor();
    await page.evaluate((id) => window.navigate(`/song/${id}`), waltz.id);
    await page.getByText('Waltz in B flat').first().waitFor();
    await page.getByText('Ana Ruiz').first().waitFor();
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'details-song-page.png') });
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });

  it('deletes a song from the administration list, which holds still, and takes it back', async () => {
    const { context, page } = await openAs(admin, '/admin/songs');
    const rows = page.locator('.admin-song');
    const count = await rows.count();
    const target = page.locator(`.admin-song[data-id="${eMinor.id}"]`);
    const box = await target.boundingBox();
    await target.locator('[data-delete]').click();
    await page.locator('.toast-undo').waitFor();
    // Hidden at once for everyone, and its place held so the next row does not slide up.
    await waitFor(async () => !(await member.api.get('/api/songs')).data.some((s) => s.id === eMinor.id), { what: 'the song hidden' });
    const place = await page.locator('.deleted-place').boundingBox();
    assert.ok(Math.abs(place.y - box.y) < 1 && Math.abs(place.height - box.height) < 2, 'the row kept its place');
    assert.equal(await page.locator('.admin-song:visible').count(), count - 1);
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'delete-undo-toast.png') });
    await page.locator('.toast-undo [data-undo]').click();
    await target.waitFor({ state: 'visible' });
    assert.equal(await page.locator('.deleted-place').count(), 0);
    await waitFor(async () => (await member.api.get('/api/songs')).data.some((s) => s.id === eMinor.id), { what: 'the song back' });
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });
});

describe('search by music', () => {
  it('"Am F C G" finds the song in A minor, and in any key the one in E minor too', async () => {
    const { context, page } = await openAs(member, '/search/Am%20F%20C%20G');
    await page.locator('.song-card').first().waitFor();
    const titles = () => page.locator('.song-card').evaluateAll((els) => els.map((e) => e.textContent));
    let shown = await titles();
    assert.equal(shown.filter((t) => t.includes('Lead Me Home')).length, 1);
    assert.equal(shown.filter((t) => t.includes('Morning Light')).length, 0);
    await page.locator('.any-key').click();
    await waitFor(async () => new URL(page.url()).search === '?any=1', { what: 'the any-key address' });
    await page.locator('.song-card', { hasText: 'Morning Light' }).waitFor();
    shown = await titles();
    assert.ok(shown[0].includes('Lead Me Home'), 'the song as written comes first');
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'search-any-key.png') });

    // A key, in French names too.
    await page.evaluate(() => window.navigate('/search/R%C3%A9%20min'));
    await page.locator('.search-count').waitFor();
    await page.evaluate(() => window.navigate('/search/Mi%20min'));
    await page.locator('.song-card', { hasText: 'Morning Light' }).waitFor();
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });

  it('Ctrl+K puts the cursor in the search field, and the suggestions find a slip and an accent', async () => {
    const { context, page } = await openAs(member, '/library');
    assert.deepEqual(await names(page, '#tb-search .kbd-hint kbd'), ['Ctrl', 'K']);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+k');
    await waitFor(() => page.evaluate(() => document.activeElement?.closest('#tb-search') !== null), { what: 'focus in the search field' });
    await page.keyboard.type('mornnig lìght');
    await page.locator('.suggest-pop .sg-song', { hasText: 'Morning Light' }).waitFor();
    // Narrow: the sidebar and its field are gone; the shortcut still lands in a search field
    // the user can see.
    await page.setViewportSize({ width: 700, height: 900 });
    await page.evaluate(() => window.navigate('/artists'));
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+k');
    await waitFor(() => page.evaluate(() => {
      const el = document.activeElement;
      return el?.matches('input[type="search"]') && el.getClientRects().length > 0;
    }), { what: 'focus in a visible search field' });
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });
});
