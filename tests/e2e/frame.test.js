// The interface's frame in Chromium against the real song service.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { apiClient, launchBrowser, newContext, openPage, registerUser, serveStatic, signIn, startService, waitFor } from './harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('start-up with the service down', () => {
  let site;
  before(async () => {
    site = await serveStatic();
  });
  after(() => site?.stop());

  it('shows "Server is not running" and nothing else', async () => {
    const context = await newContext(browser);
    const page = await openPage(context, site.base, '/library');
    await page.getByRole('heading', { name: 'Server is not running' }).waitFor();
    // A browser has no host to ask: the page names the command that starts the service.
    assert.match(await page.textContent('.full-notice'), /Start the song service with “make serve” in the project folder, then reload this page\./);
    assert.doesNotMatch(await page.textContent('.full-notice'), /\.bat/);
    assert.equal(await page.locator('.sidebar, .topbar').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Reload' }).count(), 1);
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });
});

describe('with the service running', () => {
  let service;
  let admin;
  let member;
  before(async () => {
    service = await startService();
    admin = await registerUser(service.base, { name: 'Grace Admin' });
    member = await registerUser(service.base, { name: `<script>window.__pwned=1</script> "Q" & 'A'` });
  });
  after(() => service?.stop());

  it('draws the frame for a signed-out visitor and escapes nothing it should not', async () => {
    const context = await newContext(browser);
    const page = await openPage(context, service.base, '/');
    await page.locator('.sidebar .nav-item.active[data-key="home"]').waitFor({ state: 'attached' });
    assert.equal(await page.locator('.tb-login').textContent(), 'Log in');
    assert.equal(await page.title(), 'Selvaro — worship piano chords');
    assert.equal(await page.evaluate(() => window.__SELV_REMOTE_API), 'http://127.0.0.1:3000');
    assert.equal(await page.evaluate(() => localStorage.getItem('selv.me.cache')), 'null');
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });

  it('shows a hostile user name as text', async () => {
    const context = await newContext(browser);
    await signIn(context, service.base, member);
    const page = await openPage(context, service.base, '/');
    await page.locator('.account-name').waitFor();
    assert.equal(await page.locator('.account-name').textContent(), member.name);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('.tb-action').textContent(), 'Request');
    await context.close();
  });

  it('a sign-out in one tab signs out the other', async () => {
    const context = await newContext(browser);
    await signIn(context, service.base, admin);
    const one = await openPage(context, service.base, '/');
    const two = await openPage(context, service.base, '/quiz');
    for (const page of [one, two]) await page.locator('.user-chip').waitFor();
    assert.equal(await two.locator('.sidebar a[href="/admin"]').count(), 1);

    await one.locator('.user-chip').click();
    await one.getByRole('menuitem', { name: 'Sign Out' }).click();
    await one.locator('.tb-login').waitFor();
    await two.locator('.tb-login').waitFor();
    assert.equal(await two.locator('.user-chip').count(), 0);
    assert.equal(new URL(one.url()).pathname, '/');

    // The next start takes the blocking path and the service agrees nobody is signed in.
    const again = await openPage(context, service.base, '/');
    await again.locator('.tb-login').waitFor();
    const me = await again.evaluate(async () => (await fetch('/api/auth/me', { headers: { 'X-Requested-With': 'XMLHttpRequest' } })).json());
    assert.equal(me, null);
    await context.close();
  });

  it('keeps the session across a reload and draws at once from the cache', async () => {
    const context = await newContext(browser);
    await signIn(context, service.base, member);
    const page = await openPage(context, service.base, '/');
    await page.locator('.user-chip').waitFor();
    await page.reload();
    await page.locator('.user-chip').waitFor();
    const cached = JSON.parse(await page.evaluate(() => localStorage.getItem('selv.me.cache')));
    assert.equal(cached.id, member.id);
    await context.close();
  });

  it('a returning member’s home page is drawn from what the browser kept before any answer, then updated in place with the same songs', async () => {
    // A catalogue of the service's shape whose most played songs and figures the home page shows.
    const songs = Array.from({ length: 40 }, (_, i) => ({
      id: `c${i}`, title: `Cached hymn ${i}`, artist: `Choir ${i % 7}`, key: ['C', 'G', 'D', 'F'][i % 4],
      bpm: 70 + i, duration: 200, nBeats: 300, category: 'Hymns', plays: (i * 37) % 41, createdAt: 1_700_000_000_000 + i, hasChords: true,
    }));
    const context = await newContext(browser);
    await signIn(context, service.base, member);
    await context.route(/\/api\/songs(\?.*)?$/, (r) => (r.request().method() === 'GET' ? r.fulfill({ json: songs }) : r.continue()));
    const page = await openPage(context, service.base, '/');
    await page.locator('.home-cat-card').first().waitFor();

    // The next start gets no answer from the service until the test says so.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let answered = 0;
    await page.route(/\/api\//, async (r) => {
      await held;
      answered += 1;
      await r.fallback();
    });
    await page.reload();
    await page.locator('.home-cat-card').first().waitFor();
    const shown = () => page.evaluate(() => ({
      user: document.querySelector('.user-chip')?.title,
      cards: [...document.querySelectorAll('.home-cat-card .home-cat-title')].map((el) => el.textContent),
      figures: [...document.querySelectorAll('.home-figure strong')].map((el) => el.textContent),
    }));
    const fromCache = await shown();
    assert.equal(answered, 0);
    assert.equal(fromCache.cards.length, 5);
    assert.equal(fromCache.figures[0], '40');
    assert.equal(fromCache.user, member.email);

    // Drawn again once the catalogue's answer is in: a new page in place, showing the same.
    await page.evaluate(() => document.querySelector('.home-page').setAttribute('data-from-cache', ''));
    release();
    await page.locator('.home-page:not([data-from-cache])').waitFor();
    assert.ok(answered > 0);
    assert.deepEqual(await shown(), fromCache);
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });

  it('a 401 during a page shows the session-expired toast and the sign-in page', async () => {
    const context = await newContext(browser);
    await signIn(context, service.base, member);
    const page = await openPage(context, service.base, '/');
    await page.locator('.user-chip').waitFor();
    // The pages that read member data treat a failure as "nothing yet"; the song page lets its
    // record's failure reach the router. The session is ended on the service behind the
    // page's back, and the song record answers 401 the way a member-only record would.
    const [cookie] = await context.cookies(service.base);
    const stale = apiClient(service.base);
    stale.jar.set(cookie.name, cookie.value);
    assert.equal((await stale.post('/api/auth/logout')).status, 200);
    await page.route(/\/api\/songs\/[^/]+$/, (r) => r.fulfill({ status: 401, json: { error: 'Sign in first.' } }));

    await page.evaluate(() => window.navigate('/song/s1'));
    await page.locator('.toast.error', { hasText: 'Your session has expired — please log in again.' }).waitFor();
    await waitFor(() => new URL(page.url()).pathname === '/login', { what: 'the sign-in page' });
    // The address changes before the sign-in page is drawn over the old one.
    await page.locator('.auth-form').waitFor();
    assert.equal(await page.locator('.user-chip').count(), 0);
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });

  it('a member banned while signed in lands on "Account suspended" once', async () => {
    const banned = await registerUser(service.base, { name: 'Soon Banned' });
    const context = await newContext(browser);
    await signIn(context, service.base, banned);
    const page = await openPage(context, service.base, '/');
    await page.locator('.user-chip').waitFor();
    let loads = 0;
    page.on('load', () => loads++);
    assert.equal((await admin.api.patch(`/api/admin/users/${banned.id}`, { banned: true })).status, 200);

    // The next start draws from the cache, hears of the ban and reloads into the notice.
    await page.reload();
    await page.getByRole('heading', { name: 'Account suspended' }).waitFor();
    assert.match(await page.textContent('.full-notice'), /Your account has been suspended\. If you believe this is a mistake, please contact support\./);
    assert.equal(await page.locator('.sidebar').count(), 0);
    assert.ok(loads <= 2, `the page reloaded ${loads} times`);
    await context.close();
  });

  describe('layout widths', () => {
    for (const [width, sidebar, bottom] of [
      [1001, true, false],
      [1000, false, true],
    ]) {
      it(`at ${width} px the sidebar is ${sidebar ? 'shown' : 'hidden'} and the bottom navigation ${bottom ? 'shown' : 'hidden'}`, async () => {
        const context = await newContext(browser, { width, height: 760 });
        const page = await openPage(context, service.base, '/');
        await page.locator('.mobile-nav').waitFor({ state: 'attached' });
        assert.equal(await page.locator('.sidebar').isVisible(), sidebar);
        assert.equal(await page.locator('.mobile-nav').isVisible(), bottom);
        const left = await page.locator('.main-col').evaluate((el) => el.getBoundingClientRect().left);
        assert.equal(left, sidebar ? 250 : 0);
        await context.close();
      });
    }
  });

  it('switches to French, stores it and tells the service', async () => {
    const context = await newContext(browser);
    await signIn(context, service.base, admin);
    const page = await openPage(context, service.base, '/');
    await page.locator('.user-chip').waitFor();
    await page.locator('.lang-switch button', { hasText: 'FR' }).click();
    await page.locator('.toast', { hasText: 'Langue : Français' }).waitFor();
    await page.locator('.sidebar a[href="/history"]', { hasText: 'Écoutés récemment' }).waitFor();
    assert.equal(await page.getAttribute('html', 'lang'), 'fr');
    assert.equal(await page.locator('.tb-action').textContent(), 'Ajouter');
    assert.equal(await page.locator('.mobile-nav a[href="/"]').textContent(), 'Accueil');
    const prefs = JSON.parse(await page.evaluate(() => localStorage.getItem('tonalia.prefs')));
    assert.equal(prefs.lang, 'fr');
    const me = await page.evaluate(async () => (await fetch('/api/auth/me', { headers: { 'X-Requested-With': 'XMLHttpRequest' } })).json());
    assert.equal(me.lang, 'fr');

    // A fresh start reads the stored language before drawing anything.
    await page.reload();
    await page.locator('.sidebar a[href="/favorites"]', { hasText: 'Favoris' }).waitFor();
    await page.locator('.lang-switch button', { hasText: 'EN' }).click();
    await page.locator('.toast', { hasText: 'Language: English' }).waitFor();
    assert.deepEqual(context.pageErrors, []);
    await context.close();
  });
});
