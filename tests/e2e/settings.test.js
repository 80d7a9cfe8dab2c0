// The settings and profile pages in Chromium against the real song service: account changes,
// preferences, the export file, in both languages and at wide and narrow widths.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, newContext, openPage, registerUser, signIn, startService, tempDir, waitFor, toastContext, toastSeen } from './harness.js';
import { fixtureSong, seedSongs } from './catalog-fixtures.js';

const LONG = { timeout: 30_000 };
const SONGS = 12;
let browser;
let service;
let songIds;
let admin;

before(async () => {
  const dataDir = tempDir();
  songIds = (await seedSongs(Array.from({ length: SONGS }, (_, i) => fixtureSong(i, { duration: 600 })), dataDir)).ids;
  service = await startService({ dataDir });
  admin = await registerUser(service.base, { name: 'Ada Admin' }); // the first account administers
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

const context = (options) => toastContext(browser, { acceptDownloads: true, ...options });

async function signedInPage(user, path, options) {
  const ctx = await context(options);
  await signIn(ctx, service.base, user);
  const page = await openPage(ctx, service.base, path);
  return { ctx, page };
}

const texts = (page, sel) => page.locator(sel).allTextContents();
const noSideScroll = (page) => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);

describe('the settings page', () => {
  it('changes the name, refuses a wrong password, changes it and signs the other session out', async () => {
    const user = await registerUser(service.base, { name: 'Ann Keys' });
    const { ctx, page } = await signedInPage(user, '/settings');
    const other = await signedInPage(user, '/');
    await page.locator('.set-row-title', { hasText: 'Display Name' }).waitFor(LONG);
    assert.deepEqual(await texts(page, '.set-nav-link'), ['Account', 'Playback', 'Notifications', 'Data']);
    assert.deepEqual(await texts(page, '.set-head'), ['Account', 'Playback', 'Notifications', 'Data']);
    assert.equal(await page.locator('[data-check-updates]').count(), 0, 'no update row in a browser');

    await page.locator('[data-name-form] input').fill('  Ann Organ  ');
    await page.locator('[data-name-form] button').click();
    await toastSeen(page, 'Name updated');
    await page.locator('.account-name', { hasText: 'Ann Organ' }).waitFor(LONG);
    assert.equal((await user.api.get('/api/auth/me')).data.name, 'Ann Organ');

    await page.locator('[data-password]').click();
    await page.locator('[name="current"]').fill('not my password');
    await page.locator('[name="next"]').fill('new password 2');
    await page.getByRole('button', { name: 'Update' }).click();
    await page.locator('.set-error', { hasText: 'The current password is not correct.' }).waitFor(LONG);
    assert.equal(await page.locator('[data-password-form]').count(), 1, 'the dialog stays');
    await page.locator('[name="current"]').fill(user.password);
    await page.getByRole('button', { name: 'Update' }).click();
    await toastSeen(page, 'Password updated');
    await page.locator('[data-password-form]').waitFor({ state: 'detached', ...LONG });

    // The other browser's session has ended; this one goes on.
    const me = await other.page.evaluate(() => fetch('/api/auth/me').then((r) => r.json()));
    assert.equal(me, null);
    assert.equal((await page.evaluate(() => fetch('/api/auth/me').then((r) => r.json()))).email, user.email);
    await ctx.close();
    await other.ctx.close();
  });

  it('switches the language for the page and the account, even on the current chip', async () => {
    const user = await registerUser(service.base, { name: 'Luc' });
    const { ctx, page } = await signedInPage(user, '/settings');
    await page.locator('[data-lang="en"]').click();
    await toastSeen(page, 'Language: English');
    await page.locator('[data-lang="fr"]').click();
    await toastSeen(page, 'Langue : Français');
    await page.locator('.set-head', { hasText: 'Compte' }).waitFor(LONG);
    assert.deepEqual(await texts(page, '.set-nav-link'), ['Compte', 'Lecture', 'Notifications', 'Données']);
    assert.equal(await page.locator('[data-lang="fr"]').getAttribute('class'), 'chip active');
    await waitFor(async () => (await user.api.get('/api/auth/me')).data.lang === 'fr', { ...LONG, what: 'the account language' });
    await ctx.close();
  });

  it('exports every song in full with the playlists and preferences', async () => {
    const user = await registerUser(service.base);
    await user.api.post('/api/setlists', { name: 'Sunday' });
    const { ctx, page } = await signedInPage(user, '/settings');
    await page.locator('[data-speed="1.25"]').click();
    const [download] = await Promise.all([page.waitForEvent('download', LONG), page.locator('[data-export]').click()]);
    assert.equal(download.suggestedFilename(), 'selvaro-export.json');
    const doc = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(Object.keys(doc), ['exportedAt', 'songs', 'playlists', 'prefs']);
    assert.deepEqual(doc.songs.map((s) => s.id).sort(), [...songIds].sort());
    assert.ok(Array.isArray(doc.songs[0].beats), 'full records carry the beat grid');
    assert.deepEqual(doc.playlists.map((p) => p.name), ['Sunday']);
    assert.equal(doc.prefs.defaultSpeed, 1.25);
    await toastSeen(page, 'Export downloaded');
    await ctx.close();
  });

  it('deletes the account after confirmation and lands home signed out', async () => {
    const user = await registerUser(service.base, { name: 'Leaving' });
    const { ctx, page } = await signedInPage(user, '/settings');
    await page.locator('[data-delete]').click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await user.api.get('/api/auth/me')).data?.email, user.email, 'cancel keeps the account');
    await page.locator('[data-delete]').click();
    await page.getByRole('button', { name: 'Delete forever' }).click();
    await toastSeen(page, 'Account deleted');
    await waitFor(() => new URL(page.url()).pathname === '/', { ...LONG, what: 'the home page' });
    await page.locator('.side-account', { hasText: 'Log in' }).waitFor(LONG);
    assert.equal((await user.api.get('/api/auth/me')).data, null);
    await ctx.close();
  });

  it('signed out, in French at 768 px: no profile section, no deletion, nothing wider than the window', async () => {
    const ctx = await context({ width: 768, height: 900 });
    await ctx.addInitScript(() => localStorage.setItem('tonalia.prefs', '{"lang":"fr"}'));
    const page = await openPage(ctx, service.base, '/settings');
    await page.locator('.set-account-name', { hasText: 'Non connecté' }).waitFor(LONG);
    assert.equal(await page.locator('[data-name-form]').count(), 0);
    assert.equal(await page.locator('[data-delete]').count(), 0);
    assert.ok(await noSideScroll(page));
    await page.locator('.set-nav-link', { hasText: 'Données' }).click();
    // The section is the last one, so the page scrolls as far as it goes; a smooth scroll that
    // the browser ends a little short of the bottom still shows the section's heading and rows.
    await waitFor(() => page.locator('#set-data').evaluate((el) => {
      const r = el.getBoundingClientRect();
      return window.scrollY > 0 && r.top >= 0 && r.top < window.innerHeight - 120;
    }), { ...LONG, what: 'the Data section scrolled into view' });
    assert.equal(await page.locator('.set-nav-link.active').textContent(), 'Données');
    assert.equal(new URL(page.url()).pathname, '/settings', 'still on the settings page');
    await page.screenshot({ path: `${process.env.SELVARO_SHOTS ?? '/tmp'}/settings-fr-768.png`, fullPage: true });
    await ctx.close();
  });
});

describe('the profile page', () => {
  it('at 768 px shows the figures and links, and signs out', async () => {
    const user = await registerUser(service.base, { name: 'Pat Pianist' });
    const { ctx, page } = await signedInPage(user, '/profile', { width: 768, height: 1000 });
    await page.locator('.profile-name', { hasText: 'Pat Pianist' }).waitFor(LONG);
    assert.equal(await page.locator('.topbar').count(), 0, 'no top bar in the narrow layout');
    const figures = await texts(page, '.profile-figure strong');
    // A new member has listened to nothing: no practice time is claimed for them.
    assert.deepEqual(figures, [String(SONGS), '0d']);
    assert.deepEqual(await page.locator('.profile-link').evaluateAll((els) => els.map((a) => a.getAttribute('href'))), [
      '/library',
      '/favorites',
      '/history',
      '/playlists',
      '/settings',
      '/settings',
    ]);
    assert.ok(await noSideScroll(page));
    await page.screenshot({ path: `${process.env.SELVARO_SHOTS ?? '/tmp'}/profile-768.png`, fullPage: true });
    await page.locator('.profile-link', { hasText: 'Settings' }).click();
    await page.locator('.set-head', { hasText: 'Account' }).waitFor(LONG);
    await page.goBack();
    await page.locator('[data-signout]').click();
    await waitFor(() => new URL(page.url()).pathname === '/', { ...LONG, what: 'the home page' });
    assert.equal(await page.evaluate(() => window.__toasts.some((t) => t.text === 'Logged out')), false, 'no toast here');
    assert.equal((await user.api.get('/api/auth/me')).data?.email, user.email, 'only this browser signed out');
    await ctx.close();
  });

  it('at 768 px an administrator finds the panel from the profile', async () => {
    const { ctx, page } = await signedInPage(admin, '/profile', { width: 768, height: 1000 });
    const last = page.locator('.profile-link').last();
    assert.equal(await last.getAttribute('href'), '/admin');
    assert.equal((await last.textContent()).trim(), 'Admin Panel');
    await last.click();
    await page.locator('h1', { hasText: 'Admin Panel' }).waitFor(LONG);
    await ctx.close();
  });

  it('the wide settings page in French, signed in, and the profile signed out', async () => {
    const user = await registerUser(service.base, { name: 'Wide' });
    const { ctx, page } = await signedInPage(user, '/settings', { width: 1280, height: 900 });
    const missing = [];
    page.on('console', (m) => m.text().includes('missing FR key') && missing.push(m.text()));
    await page.locator('[data-lang="fr"]').click();
    await page.locator('.set-row-title', { hasText: 'Nom d\'affichage' }).waitFor(LONG);
    assert.deepEqual(missing, [], 'every text of the page has its French');
    await page.screenshot({ path: `${process.env.SELVARO_SHOTS ?? '/tmp'}/settings-fr-1280.png`, fullPage: true });
    const out = await context({ width: 768 });
    const profile = await openPage(out, service.base, '/profile');
    await profile.locator('.profile-out a[href="/login"]').waitFor(LONG);
    await ctx.close();
    await out.close();
  });
});
