import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from './api.js';
import { setLang } from './lang.js';
import { PAGE_FAMILIES, familyLoaders } from '../families.js';
import { Registry } from './registry.js';
import { badgeText, pageFrame, sectionHead } from './page-frame.js';

const json = (status, body) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

const member = { id: 'm', name: 'Sam <script>x</script> Okoye', email: 'sam"@x.org', role: 'member', favorites: [] };
const admin = { id: 'a', name: 'Grace', email: 'g@x.org', role: 'admin', verified: true, favorites: [] };

let fetch;
function serve(routes) {
  fetch = vi.fn(async (url, init) => {
    const handler = routes[`${init?.method ?? 'GET'} ${url}`];
    return handler ? handler() : json(404, { error: 'nope' });
  });
  vi.stubGlobal('fetch', fetch);
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  localStorage.clear();
  setLang('en');
  AppState.user = null;
  AppState.notifs = undefined;
  serve({});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('pageFrame', () => {
  it('draws sidebar, main column with top bar, bottom navigation and returns the content container', () => {
    const content = pageFrame('favorites', { topbar: { title: 'Liked' } });
    const app = document.getElementById('app');
    expect([...app.children].map((c) => c.className)).toEqual(['sidebar', 'main-col', 'mobile-nav']);
    expect(content.className).toBe('page-scroll');
    expect(content.parentElement.className).toBe('main-col');
    expect(app.querySelector('.sidebar').hasAttribute('data-selvaro-drag-region')).toBe(true);
    expect(app.querySelector('.sidebar .active').getAttribute('href')).toBe('/favorites');
    expect(app.querySelector('.mobile-nav .active')).toBeNull();
    expect(app.querySelector('.breadcrumb').textContent).toBe('Library/Liked');
  });

  it('draws no top bar when asked, and redraws from scratch', () => {
    pageFrame('settings', { noTopbar: true });
    pageFrame('settings', { noTopbar: true });
    expect(document.querySelectorAll('.sidebar')).toHaveLength(1);
    expect(document.querySelector('.topbar')).toBeNull();
    expect(document.querySelector('.mobile-nav .active')).toBeNull();
    pageFrame('profile');
    expect(document.querySelector('.mobile-nav .active').getAttribute('href')).toBe('/profile');
  });

  it.each([
    ['a member', member, 'Request', '/requests', false],
    ['an administrator', admin, 'Add Song', '/upload', true],
  ])('%s sees the fitting action and admin entry', (_name, user, action, href, hasAdmin) => {
    AppState.user = user;
    pageFrame('home');
    const link = document.querySelector('.tb-action');
    expect(link.textContent.trim()).toBe(action);
    expect(link.getAttribute('href')).toBe(href);
    expect(Boolean(document.querySelector('.sidebar a[href="/admin"]'))).toBe(hasAdmin);
    expect(document.querySelector('.account-role') !== null).toBe(hasAdmin);
  });

  it.each([
    [false, true, true],
    [undefined, true, false],
    [true, true, false],
    // Without mail delivery the member could never follow the banner's advice.
    [false, false, false],
  ])('verified %s, mail delivered %s: banner %s', async (verified, mail, banner) => {
    AppState.meta = undefined;
    serve({ 'GET /api/meta': () => json(200, { categories: [], providers: [], mail }) });
    AppState.user = { ...member, verified };
    pageFrame('home');
    await settle();
    expect(document.querySelector('.verify-banner') !== null).toBe(banner);
    // Known metadata: drawn with the frame at once.
    pageFrame('library');
    expect(document.querySelector('.verify-banner') !== null).toBe(banner);
  });

  it('resends the verification e-mail and reports failures', async () => {
    AppState.user = { ...member, verified: false };
    AppState.meta = { categories: [], providers: [], mail: true };
    serve({ 'POST /api/auth/resend': () => json(429, { error: 'Too many requests' }) });
    pageFrame('home');
    document.querySelector('.verify-resend').click();
    await settle();
    expect(document.querySelector('.toast.error').textContent).toBe('Too many requests');
    serve({ 'POST /api/auth/resend': () => json(200, { ok: true }) });
    document.querySelector('.verify-resend').click();
    await settle();
    expect(document.querySelector('.toast:not(.error)').textContent).toBe('Verification email sent');
  });

  it('escapes the user’s name and e-mail everywhere it shows them', () => {
    AppState.user = member;
    pageFrame('home');
    expect(document.querySelector('script')).toBeNull();
    expect(document.querySelector('.account-name').textContent).toBe(member.name);
    expect(document.querySelector('.user-chip').title).toBe(member.email);
    expect(document.querySelector('.user-chip').textContent).toContain('Sam');
  });

  it('draws the French texts in French', () => {
    setLang('fr');
    AppState.user = admin;
    pageFrame('home');
    expect(document.querySelector('.sidebar a[href="/history"]').textContent).toBe('Écoutés récemment');
    expect(document.querySelector('.tb-action').textContent.trim()).toBe('Ajouter');
    expect(document.querySelector('.sidebar a[href="/admin"]').textContent).toBe('Panneau d\'admin');
    expect(document.querySelector('.lang-switch .active').textContent).toBe('FR');
  });

  it('searches from the sidebar with the text encoded, and not for blanks', () => {
    history.replaceState(null, '', '/');
    pageFrame('home');
    const form = document.getElementById('tb-search');
    form.elements.q.value = '   ';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    expect(location.pathname).toBe('/');
    document.getElementById('tb-search').elements.q.value = ' a/b & c ';
    document.getElementById('tb-search').dispatchEvent(new Event('submit', { cancelable: true }));
    expect(location.pathname).toBe('/search/a%2Fb%20%26%20c');
  });
});

describe('notification bell', () => {
  it.each([
    [0, '0', true],
    [9, '9', false],
    [10, '9+', false],
  ])('%i unread reads %s (hidden: %s)', async (unread, text, hidden) => {
    AppState.user = member;
    serve({ 'GET /api/notifications': () => json(200, { unread, items: [] }) });
    pageFrame('home');
    await settle();
    const badge = document.querySelector('.bell-badge');
    expect(badgeText(unread)).toBe(text);
    expect(badge.hidden).toBe(hidden);
    if (!hidden) expect(badge.textContent).toBe(text);
  });

  it('signed out: no service call, a toast and the sign-in page', async () => {
    pageFrame('home');
    document.querySelector('.tb-bell').click();
    expect(fetch).not.toHaveBeenCalled();
    expect(document.querySelector('.toast').textContent).toBe('Log in →');
    expect(location.pathname).toBe('/login');
  });

  it('lists at most 12 items, escaped, links only for safe addresses', async () => {
    AppState.user = member;
    const items = Array.from({ length: 14 }, (_, i) => ({ id: i, text: `n${i}`, type: i % 2 ? 'song' : 'mail', read: i > 0 }));
    items[0] = { id: 0, text: '<img src=x onerror=alert(1)>', type: 'song', link: '/song/3', read: false };
    items[1] = { id: 1, text: 'bad link', type: 'song', link: 'javascript:alert(1)', read: true };
    serve({ 'GET /api/notifications': () => json(200, { unread: 1, items }) });
    pageFrame('home');
    await settle();
    document.querySelector('.tb-bell').click();
    const rows = document.querySelectorAll('.notif-pop .notif-row');
    expect(rows).toHaveLength(12);
    expect(rows[0].tagName).toBe('A');
    expect(rows[0].querySelector('img')).toBeNull();
    expect(rows[1].tagName).toBe('DIV');
    expect(rows[1].classList.contains('read')).toBe(true);
  });

  it('marks all read, closes and fetches again; shows the empty text', async () => {
    AppState.user = member;
    let unread = 3;
    serve({
      'GET /api/notifications': () => json(200, { unread, items: [] }),
      'POST /api/notifications/read': () => {
        unread = 0;
        return json(200, { ok: true });
      },
    });
    pageFrame('home');
    await settle();
    document.querySelector('.tb-bell').click();
    expect(document.querySelector('.notif-empty').textContent).toBe('No notifications yet');
    document.querySelector('.notif-read').click();
    await settle();
    await settle();
    expect(document.querySelector('.notif-pop')).toBeNull();
    expect(document.querySelector('.bell-badge').hidden).toBe(true);
  });

  it('announces the newest unread item once when new-feature notifications are on', async () => {
    localStorage.setItem('tonalia.prefs', '{"notifFeatures":true}');
    // The notification layer is part of the desktop family, which the first page fetches
    // after it is drawn; here it is there from the start.
    Registry.useFamilies(PAGE_FAMILIES, familyLoaders());
    await Registry.load('announceFeedItem');
    const shown = [];
    function FakeNotification(title, options) {
      shown.push([title, options.body]);
    }
    FakeNotification.permission = 'granted';
    vi.stubGlobal('Notification', FakeNotification);
    AppState.user = member;
    serve({ 'GET /api/notifications': () => json(200, { unread: 1, items: [{ id: 7, text: 'New song', read: false }] }) });
    pageFrame('home');
    pageFrame('home');
    await settle();
    await settle();
    pageFrame('home');
    await settle();
    await settle();
    expect(shown).toEqual([['Selvaro', 'New song']]);
    expect(localStorage.getItem('selv.lastNotif')).toBe('7');
  });
});

describe('user menu', () => {
  function chipAt(left, right) {
    const chip = document.querySelector('.user-chip');
    chip.getBoundingClientRect = () => ({ left, right, top: 10, bottom: 44, width: right - left, height: 34 });
    return chip;
  }

  it.each([
    ['at the right', 1200, 1260, 1040],
    ['near the left edge', 20, 120, 8],
  ])('opens %s 6 px below the chip', (_name, left, right, expected) => {
    AppState.user = member;
    pageFrame('home');
    chipAt(left, right).click();
    const menu = document.querySelector('.user-menu');
    expect(menu.style.left).toBe(`${expected}px`);
    expect(menu.style.top).toBe('50px');
    expect([...menu.querySelectorAll('.menu-item')].map((b) => b.textContent)).toEqual([
      'Explore', 'Artists', 'Piano Chords', 'Chord Quiz', 'Keys', 'Request a Song', 'Settings', 'Sign Out',
    ]);
  });

  it('signs out through the service, marks other windows and goes home', async () => {
    AppState.user = member;
    localStorage.setItem('selv.me.cache', JSON.stringify(member));
    serve({ 'POST /api/auth/logout': () => json(200, { ok: true }) });
    history.replaceState(null, '', '/library');
    pageFrame('library');
    document.querySelector('.user-chip').click();
    [...document.querySelectorAll('.user-menu .menu-item')].at(-1).click();
    await settle();
    expect(document.querySelector('.user-menu')).toBeNull();
    expect(AppState.user).toBeNull();
    expect(localStorage.getItem('selv.me.cache')).toBeNull();
    expect(Number(localStorage.getItem('selv.loggedOut'))).toBeGreaterThan(0);
    expect(location.pathname).toBe('/');
  });
});

describe('sectionHead', () => {
  it('escapes its texts and links "See all" only with an address', () => {
    const head = sectionHead('<b>Top</b>', 'sub & more', '/explore');
    expect(head.querySelector('h2').textContent).toBe('<b>Top</b>');
    expect(head.querySelector('.section-sub').textContent).toBe('sub & more');
    expect(head.querySelector('a').getAttribute('href')).toBe('/explore');
    expect(sectionHead('Plain').querySelector('a, .section-sub')).toBeNull();
  });
});
