// Signing in, creating an account, resetting a password and the onboarding, in Chromium
// against the real song service. E-mails are read from the service's outbox.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, newContext, openPage, registerUser, startService, waitFor, toastContext, toastSeen } from './harness.js';

const LONG = { timeout: 30_000 };
let browser;
let service;
let mailbox = 0;

const address = (tag) => `${tag}-${process.pid}-${++mailbox}@example.org`;

before(async () => {
  // GitHub gets (dummy) credentials so that its start answers with a redirect; Google has none.
  service = await startService({ env: { SELVARO_GITHUB_CLIENT_ID: 'gh-client', SELVARO_GITHUB_CLIENT_SECRET: 'gh-secret' } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

const context = (options) => toastContext(browser, options);

function pathOf(page) {
  const u = new URL(page.url());
  return u.pathname + u.search;
}

function atPath(page, expected) {
  return waitFor(() => pathOf(page) === expected, { ...LONG, what: `the address ${expected} (at ${pathOf(page)})` });
}

const prefs = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tonalia.prefs') ?? 'null'));

// The links of the messages the service wrote to `to`, oldest first.
function mailedLinks(to, pattern) {
  const dir = path.join(service.dataDir, 'outbox');
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir)
    .filter((f) => f.endsWith('.eml'))
    .sort()
    .map((f) => fs.readFileSync(path.join(dir, f), 'utf8'))
    .filter((text) => text.includes(`To: ${to}\r\n`))
    .flatMap((text) => text.split('\r\n').filter((line) => pattern.test(line)));
}

function mailedLink(to, pattern) {
  return waitFor(() => mailedLinks(to, pattern).at(-1), { ...LONG, what: `a mail to ${to}` });
}

async function fill(page, fields) {
  for (const [name, value] of Object.entries(fields)) await page.locator(`.auth-form [name="${name}"]`).fill(value);
}

describe('registration and onboarding', () => {
  it('a new member registers, answers the three questions and lands home signed in', async () => {
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/register');
    const email = address('ada');
    await fill(page, { name: 'Ada Lovelace', email, password: 'analytical' });
    await page.getByRole('button', { name: 'Sign Up Free' }).click();
    await atPath(page, '/onboarding');
    await toastSeen(page, 'Welcome, Ada Lovelace!');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('selv.me.cache'))).email, email);

    // Step one: the only instrument is chosen already, and there is nowhere to go back to.
    assert.equal(await page.locator('.ob-stop.current .ob-label').textContent(), 'Piano');
    assert.equal(await page.locator('.ob-option.active .ob-option-label').textContent(), 'Piano & keyboard');
    assert.equal(await page.locator('[data-back]').isVisible(), false);
    await page.getByRole('button', { name: 'Continue' }).click();

    await page.locator('.ob-option', { hasText: 'Advanced' }).click();
    assert.equal(await page.locator('.ob-option.active .ob-option-label').textContent(), 'Advanced');
    await page.getByRole('button', { name: 'Back' }).click();
    assert.equal(await page.locator('.ob-stop.current .ob-label').textContent(), 'Piano');
    await page.getByRole('button', { name: 'Continue' }).click();
    assert.equal(await page.locator('.ob-option.active .ob-option-label').textContent(), 'Advanced', 'a step back keeps the answers');
    await page.getByRole('button', { name: 'Continue' }).click();

    await page.locator('.ob-option', { hasText: 'Learn piano chords' }).click();
    assert.equal(await page.locator('.ob-stop.done').count(), 2);
    assert.equal(await page.locator('.ob-line.done').count(), 2);
    assert.equal((await prefs(page))?.skill, undefined, 'nothing is stored before the last step');
    await page.getByRole('button', { name: 'Continue' }).click();

    assert.equal(await page.locator('.ob-title').textContent(), "You're all set, Ada Lovelace!");
    assert.equal(await page.locator('.ob-sub').textContent(), 'Diagrams set to Piano & keyboard. Your church’s song catalog is waiting.');
    assert.equal(await page.locator('.ob-stop.current .ob-label').textContent(), 'Done');
    assert.equal(await page.locator('.ob-stop.done .ob-dot svg').count(), 3);
    assert.deepEqual(await prefs(page), {
      autoscroll: true,
      showDiagrams: true,
      defaultSpeed: 1,
      instrument: 'piano',
      simplify: false,
      chordDetail: 'detailed',
      notifPractice: true,
      notifFeatures: false,
      notifWeekly: true,
      libView: 'grid',
      skill: 'advanced',
      goal: 'chords',
    });

    await page.getByRole('link', { name: 'Start playing' }).click();
    await atPath(page, '/');
    await page.locator('.account-name', { hasText: 'Ada Lovelace' }).waitFor(LONG);
    assert.equal(await page.locator('.pinned-lang').count(), 0);
    assert.deepEqual(ctx.pageErrors, []);
    await ctx.close();
  });

  it('stores the initial answers on three Continues, and greets a member without a name plainly', async () => {
    const ctx = await context({ width: 390, height: 800 });
    const page = await openPage(ctx, service.base, '/register');
    await fill(page, { email: address('noname'), password: 'secret1' });
    await page.getByRole('button', { name: 'Sign Up Free' }).click();
    await atPath(page, '/onboarding');
    await toastSeen(page, 'Welcome!');
    for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Continue' }).click();
    assert.equal(await page.locator('.ob-title').textContent(), "You're all set!");
    const stored = await prefs(page);
    assert.deepEqual([stored.instrument, stored.skill, stored.goal], ['piano', 'intermediate', 'songs']);
    await ctx.close();
  });

  it('a taken address gets the service’s message and a way to the sign-in page', async () => {
    const taken = await registerUser(service.base, { email: address('taken') });
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/register');
    await fill(page, { name: 'Second Comer', email: taken.email, password: 'another1' });
    await page.getByRole('button', { name: 'Sign Up Free' }).click();
    const line = page.locator('.auth-error');
    await line.waitFor(LONG);
    assert.equal(await line.textContent(), 'An account with this email already exists. Log in instead →');
    assert.equal(await page.locator('[name="name"]').inputValue(), 'Second Comer', 'the form stays filled');
    assert.equal(pathOf(page), '/register');
    await line.getByRole('link', { name: 'Log in instead →' }).click();
    await atPath(page, '/login');
    await ctx.close();
  });
});

describe('signing in', () => {
  let member;
  before(async () => {
    member = await registerUser(service.base, { name: 'Sam Signer', email: address('sam') });
  });

  it('refuses a short password before any call, shows a wrong password’s message, then signs in, out and in again', async () => {
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/login');
    const calls = [];
    page.on('request', (r) => r.url().includes('/api/auth/login') && calls.push(r.url()));

    await fill(page, { email: member.email, password: 'abcde' });
    await page.getByRole('button', { name: 'Sign In' }).click();
    assert.equal(await page.locator('[name="password"]:invalid').count(), 1);
    assert.equal(calls.length, 0);

    await fill(page, { password: 'wrong password' });
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.locator('.auth-error', { hasText: 'Wrong email or password.' }).waitFor(LONG);
    assert.equal(await page.locator('[name="email"]').inputValue(), member.email);
    assert.equal(pathOf(page), '/login');

    for (let round = 0; round < 2; round++) {
      await page.evaluate(() => window.__toasts.splice(0));
      await fill(page, { email: member.email, password: member.password });
      await page.getByRole('button', { name: 'Sign In' }).click();
      await atPath(page, '/');
      await page.locator('.account-name', { hasText: 'Sam Signer' }).waitFor(LONG);
      await toastSeen(page, 'Welcome, Sam Signer!');
      if (round === 1) break;
      await page.locator('.user-chip').click();
      await page.getByRole('menuitem', { name: 'Sign Out' }).click();
      await page.locator('.tb-login').waitFor(LONG);
      await page.locator('.tb-login').click();
      await atPath(page, '/login');
    }
    assert.deepEqual(ctx.pageErrors, []);
    await ctx.close();
  });

  it('"Back" goes back in the history, or home from a fresh window', async () => {
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/quiz');
    await page.evaluate(() => window.navigate('/register'));
    await page.getByRole('link', { name: 'Back' }).click();
    await atPath(page, '/quiz');

    // A window opened on the sign-in page has no history of its own.
    const [fresh] = await Promise.all([page.waitForEvent('popup'), page.evaluate((u) => window.open(u), `${service.base}/login`)]);
    await fresh.getByRole('link', { name: 'Back' }).click();
    await atPath(fresh, '/');
    await ctx.close();
  });

  it('only configured providers are offered; one takes the window there', async () => {
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/login');
    await page.getByRole('button', { name: 'Continue with GitHub' }).waitFor(LONG);
    assert.equal(await page.getByRole('button', { name: 'Continue with Google' }).count(), 0, 'Google has no credentials here');

    // The start is asked first (and answers with a redirect to GitHub); then the whole window
    // goes there. That navigation is answered here, so nothing leaves the machine.
    const starts = [];
    await page.route(`${service.base}/api/auth/oauth/github`, (r) => {
      starts.push(r.request().isNavigationRequest() ? 'window' : r.request().resourceType());
      return r.request().isNavigationRequest() ? r.fulfill({ contentType: 'text/html', body: '<title>provider</title>' }) : r.continue();
    });
    await page.getByRole('button', { name: 'Continue with GitHub' }).click();
    await page.waitForURL(`${service.base}/api/auth/oauth/github`, LONG);
    assert.deepEqual(starts, ['fetch', 'window']);
    await ctx.close();
  });

  it('the verification link leads to the sign-in page with its toast', async () => {
    const fresh = await registerUser(service.base, { email: address('verify') });
    const link = await mailedLink(fresh.email, /\/api\/auth\/verify\?token=/);
    const ctx = await context();
    const page = await ctx.newPage();
    await page.goto(link);
    await atPath(page, '/login?verified=1');
    await toastSeen(page, 'Email verified — log in!');
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor(LONG);
    await ctx.close();
  });
});

describe('a forgotten password', () => {
  it('mails a link whose page sets a new password once; the old one stops working', async () => {
    const member = await registerUser(service.base, { name: 'Forgetful', email: address('forgot') });
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/login');
    await page.getByRole('link', { name: 'Forgot password?' }).click();
    await atPath(page, '/forgot');
    await fill(page, { email: member.email });
    await page.getByRole('button', { name: 'Send reset link' }).click();
    await page.getByRole('heading', { name: 'Check your email' }).waitFor(LONG);
    assert.equal(await page.locator('.auth-sub').textContent(), `We sent a reset link to ${member.email}`);

    const link = await mailedLink(member.email, /\/reset\?token=/);
    await page.goto(link);
    await page.getByRole('heading', { name: 'New password' }).waitFor(LONG);
    await fill(page, { password: 'brand new 2' });
    await page.getByRole('button', { name: 'Reset password' }).click();
    await page.getByRole('heading', { name: 'Password updated' }).waitFor(LONG);
    assert.equal(await page.locator('.auth-state-links').count(), 0);
    await page.getByRole('button', { name: 'Sign In Now' }).click();
    await atPath(page, '/login');

    await fill(page, { email: member.email, password: member.password });
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.locator('.auth-error', { hasText: 'Wrong email or password.' }).waitFor(LONG);
    await fill(page, { password: 'brand new 2' });
    await page.getByRole('button', { name: 'Sign In' }).click();
    await atPath(page, '/');

    // The link is spent, and a page without a token sends an empty one; both are refused.
    for (const again of [link, `${service.base}/reset`]) {
      await page.goto(again);
      await fill(page, { password: 'third one 3' });
      await page.getByRole('button', { name: 'Reset password' }).click();
      await page.locator('.auth-error', { hasText: 'This reset link is invalid or has expired. Ask for a new one.' }).waitFor(LONG);
    }
    assert.deepEqual(ctx.pageErrors, []);
    await ctx.close();
  });

  it('answers an unknown address the same way, mails nothing, and can resend', async () => {
    const nobody = address('nobody');
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/forgot');
    const answers = [];
    page.on('response', (r) => r.url().endsWith('/api/auth/forgot') && answers.push(r.status()));
    await fill(page, { email: nobody });
    await page.getByRole('button', { name: 'Send reset link' }).click();
    await page.getByRole('heading', { name: 'Check your email' }).waitFor(LONG);
    await page.getByRole('button', { name: 'Resend email' }).click();
    await toastSeen(page, 'Email resent');
    await waitFor(() => answers.length === 2, { ...LONG, what: 'two forgot calls' });
    assert.deepEqual(mailedLinks(nobody, /token=/), []);

    const back = page.getByRole('link', { name: 'Back to sign in' });
    assert.equal(await back.locator('svg').count(), 1, 'the arrow sign is drawn as an icon');
    assert.doesNotMatch(await back.textContent(), /←/);
    await back.click();
    await atPath(page, '/login');
    await ctx.close();
  });
});

describe('the language switch of these pages', () => {
  it('is pinned once per page, switches the texts, and goes with the page', async () => {
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/login');
    const missing = [];
    page.on('console', (m) => m.text().startsWith('[i18n] missing FR key:') && missing.push(m.text().slice(23)));
    const pinned = page.locator('.pinned-lang');
    assert.equal(await pinned.count(), 1);
    const box = await pinned.boundingBox();
    assert.deepEqual([box.y, 1280 - (box.x + box.width)], [16, 18]);

    await pinned.getByRole('button', { name: 'FR' }).click();
    await toastSeen(page, 'Langue : Français');
    await page.getByRole('heading', { name: 'Bon retour' }).waitFor(LONG);
    assert.equal(await pinned.count(), 1);
    await page.evaluate(() => window.__route());
    await page.evaluate(() => window.__route());
    assert.equal(await pinned.count(), 1, 'drawing the page again keeps one switch');

    await page.evaluate(() => window.navigate('/register'));
    await page.locator('.auth-form [name="name"]').waitFor(LONG);
    assert.equal(await pinned.count(), 1);
    for (const [where, heading] of [['/forgot', 'Réinitialiser le mot de passe'], ['/reset', 'Nouveau mot de passe']]) {
      await page.evaluate((p) => window.navigate(p), where);
      await page.getByRole('heading', { name: heading }).waitFor(LONG);
    }
    // Every text of these pages has its French entry.
    assert.deepEqual(missing, []);
    await page.evaluate(() => window.navigate('/quiz'));
    await page.locator('.sidebar').waitFor(LONG);
    assert.equal(await pinned.count(), 0);
    await ctx.close();
  });

  it('on the onboarding, redraws from the first step', async () => {
    const ctx = await context();
    const page = await openPage(ctx, service.base, '/onboarding');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    assert.equal(await page.locator('.ob-stop.current .ob-label').textContent(), 'Goals');
    await page.locator('.pinned-lang').getByRole('button', { name: 'FR' }).click();
    await page.getByRole('button', { name: 'Continuer' }).waitFor(LONG);
    assert.equal(await page.locator('.ob-stop.current .ob-dot').textContent(), '1');
    assert.equal(await page.locator('.pinned-lang').count(), 1);
    for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Continuer' }).click();
    assert.equal(await page.locator('.ob-title').textContent(), 'Tout est prêt !', 'a visitor who is not signed in, in French to the end');
    await ctx.close();
  });
});
