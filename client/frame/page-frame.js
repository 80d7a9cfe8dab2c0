// The frame every ordinary page is drawn in: sidebar, main column with the top bar and the
// verification banner, the page's own container, and the bottom navigation.
import { AppState, apiRequest, isAdmin, loadMeta } from './api.js';
import { workingOffline } from './environment.js';
import { byLang, languageSwitch, translate } from './lang.js';
import { Prefs, StorageKeys, storageGet } from './stores.js';
import { avatar, closeMenus, closeOnOutsideClick, escapeHtml, fromHtml, openMenu, toast } from './ui.js';
import { icon } from './icons.js';
import { signOut } from './session.js';
import { navigate } from './navigation.js';
import { Registry } from './registry.js';

const SIDEBAR_ENTRIES = [
  ['home', 'Home', '/', 'home'],
  ['music', 'My Library', '/library', 'library'],
  ['user', 'Artists', '/artists', 'artists'],
  ['history', 'Recently Played', '/history', 'history'],
  ['heart', 'Favorites', '/favorites', 'favorites'],
  ['list-music', 'Playlists', '/playlists', 'playlists'],
];
const ADMIN_ENTRY = ['settings-2', 'Admin Panel', '/admin', 'admin'];
const LEARN_ENTRIES = [
  ['piano', 'Piano Chords', '/chords', 'chords'],
  ['help-circle', 'Chord Quiz', '/quiz', 'quiz'],
  ['key', 'Keys', '/keys', 'keys'],
];
const MOBILE_ENTRIES = [
  ['home', 'home', 'Home', '/'],
  ['explore', 'compass', 'Explore', '/explore'],
  ['library', 'music', 'Library', '/library'],
  ['profile', 'user', 'Profile', '/profile'],
];
const USER_MENU = [
  ['compass', 'Explore', '/explore'],
  ['user', 'Artists', '/artists'],
  ['piano', 'Piano Chords', '/chords'],
  ['zap', 'Chord Quiz', '/quiz'],
  ['music-4', 'Keys', '/keys'],
  '-',
  ['mail', 'Request a Song', '/requests'],
  '-',
  ['settings', 'Settings', '/settings'],
];

function navItem([ic, label, href, key], pageKey) {
  const active = key === pageKey ? ' active' : '';
  return `<a class="nav-item${active}" href="${href}" data-key="${key}">${icon(ic, 18)}<span>${escapeHtml(translate(label))}</span></a>`;
}

export function sidebar(pageKey) {
  const user = AppState.user;
  const entries = [...SIDEBAR_ENTRIES.map((e) => navItem(e, pageKey))];
  if (isAdmin()) entries.push('<div class="nav-divider"></div>', navItem(ADMIN_ENTRY, pageKey));
  const account = user
    ? `<button type="button" class="account-btn" title="${escapeHtml(user.email)}">
        ${avatar(user.name, 30)}
        <span class="account-text"><span class="account-name">${escapeHtml(user.name)}</span>${
          isAdmin() ? '<span class="account-role">ADMIN</span>' : ''
        }</span>${icon('chevron-right', 14)}
      </button>`
    : `<a class="account-btn" href="/login">${avatar('?', 30)}<span class="account-text"><span class="account-name">${escapeHtml(
        translate('Log in'),
      )}</span></span></a>`;

  // The sidebar's empty space moves the window: the marker sits on every container in it,
  // since the host starts a move only for a press on the marked element itself.
  const el = fromHtml(`<aside class="sidebar" data-selvaro-drag-region>
    <a class="logo" href="/"><span class="logo-mark">${icon('music-2', 18)}</span><span class="logo-name">Selvaro</span></a>
    <form id="tb-search" class="side-search${pageKey === 'search' ? ' active' : ''}" role="search">
      ${icon('search', 15)}
      <input type="search" name="q" autocomplete="off" placeholder="${escapeHtml(translate('Search'))}" aria-label="${escapeHtml(translate('Search'))}">
      <span class="kbd-hint" aria-hidden="true">${searchShortcutLabel().split(' ').map((k) => `<kbd>${escapeHtml(k)}</kbd>`).join('')}</span>
    </form>
    <nav class="side-nav" data-selvaro-drag-region>
      ${entries.join('')}
      <div class="nav-label" data-selvaro-drag-region>${escapeHtml(translate('Learn'))}</div>
      ${LEARN_ENTRIES.map((e) => navItem(e, pageKey)).join('')}
    </nav>
    <div class="side-account" data-selvaro-drag-region>${account}</div>
  </aside>`);

  const form = el.querySelector('#tb-search');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = form.elements.q.value.trim();
    if (text) navigate('/search/' + encodeURIComponent(text));
  });
  suggestOnFirstUse(form);
  el.querySelector('button.account-btn')?.addEventListener('click', () => navigate('/settings'));
  return el;
}

// Suggestions come with the catalogue pages' chunk, which the first page does not need: it is
// fetched when the member first reaches for the field, and what they typed meanwhile is
// suggested for as soon as it is there.
export function suggestOnFirstUse(form) {
  const input = form.elements?.q ?? form.querySelector('input');
  if (!input) return;
  const ready = Registry.get('attachSearchSuggestions');
  if (ready) return void ready(form);
  const start = () => {
    input.removeEventListener('focus', start);
    Registry.use('attachSearchSuggestions', (attach) => {
      attach(form);
      if (input.isConnected && input.value.trim()) input.dispatchEvent(new Event('input'));
    });
  };
  input.addEventListener('focus', start);
}

// Apple keyboards say ⌘ where the others say Ctrl; the hint shows the key this machine has.
export function isApplePlatform(nav = globalThis.navigator) {
  const platform = nav?.userAgentData?.platform || nav?.platform || '';
  return /mac|iphone|ipad|ipod/i.test(platform);
}

export const searchShortcutLabel = (nav) => (isApplePlatform(nav) ? '⌘ K' : 'Ctrl K');

// The search field a shortcut should land in: the first one the user can see on the page.
function visibleSearchField(doc) {
  for (const input of doc.querySelectorAll('input[type="search"]')) {
    if (input.offsetParent !== null || input.getClientRects().length) return input;
  }
  return null;
}

// Ctrl+K (⌘K on Apple machines) takes the user to search from anywhere: the visible search
// field, or the explore page's on layouts without one.
export function installSearchShortcut(doc = document, nav = globalThis.navigator) {
  doc.addEventListener('keydown', async (e) => {
    if (e.key?.toLowerCase() !== 'k' || e.altKey || e.shiftKey) return;
    if (!(isApplePlatform(nav) ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey)) return;
    e.preventDefault();
    let field = visibleSearchField(doc);
    if (!field) {
      await navigate('/explore');
      field = visibleSearchField(doc);
    }
    field?.focus();
    field?.select?.();
  });
}

export function mobileNav(pageKey) {
  return fromHtml(`<nav class="mobile-nav">${MOBILE_ENTRIES.map(
    ([key, ic, label, href]) =>
      `<a class="mnav-item${key === pageKey ? ' active' : ''}" href="${href}" data-key="${key}">${icon(ic, 20)}<span>${escapeHtml(
        translate(label),
      )}</span></a>`,
  ).join('')}</nav>`);
}

export function sectionHead(title, subtitle, href) {
  return fromHtml(`<div class="section-head">
    <div><h2>${escapeHtml(title)}</h2>${subtitle ? `<p class="section-sub">${escapeHtml(subtitle)}</p>` : ''}</div>
    ${href ? `<a class="see-all" href="${escapeHtml(href)}">${escapeHtml(translate('See all'))}${icon('arrow-right', 14)}</a>` : ''}
  </div>`);
}

function firstName(name) {
  const text = String(name ?? '');
  return text.trim().split(/\s+/)[0] || text;
}

export function topbar(options = {}) {
  const user = AppState.user;
  const crumb = options.breadcrumb ?? {};
  const parent = crumb.parent ?? translate('Library');
  const parentHref = crumb.href ?? '/library';
  const current = crumb.current ?? options.title;
  const action = isAdmin()
    ? `<a class="tb-action" href="/upload">${icon('plus', 15)}<span>${escapeHtml(translate('Add Song'))}</span></a>`
    : `<a class="tb-action" href="/requests">${icon('mail', 15)}<span>${escapeHtml(translate('Request'))}</span></a>`;
  const chip = user
    ? `<button type="button" class="user-chip" title="${escapeHtml(user.email)}">${avatar(user.name, 20)}<span>${escapeHtml(
        firstName(user.name),
      )}</span>${isAdmin() ? '<span class="chip-role">ADMIN</span>' : ''}${icon('chevron-down', 14)}</button>`
    : `<a class="btn-outline tb-login" href="/login">${escapeHtml(translate('Log in'))}</a>`;

  const el = fromHtml(`<header class="topbar">
    <div class="tb-history">
      <button type="button" class="tb-arrow" data-go="-1" title="${escapeHtml(translate('Back'))}" aria-label="${escapeHtml(translate('Back'))}">${icon('chevron-left', 16)}</button>
      <button type="button" class="tb-arrow disabled" data-go="1" title="${escapeHtml(translate('Forward'))}" aria-label="${escapeHtml(translate('Forward'))}">${icon('chevron-right', 16)}</button>
    </div>
    <nav class="breadcrumb" aria-label="breadcrumb"><a href="${escapeHtml(parentHref)}">${escapeHtml(parent)}</a>${
      current ? `<span class="crumb-sep">/</span><span class="crumb-current">${escapeHtml(current)}</span>` : ''
    }</nav>
    <div class="tb-spacer"></div>
    ${action}
    <span class="tb-lang"></span>
    <button type="button" class="tb-bell" aria-label="${escapeHtml(translate('Notifications'))}">${icon('bell', 17)}<span class="bell-badge" hidden></span></button>
    <span class="tb-divider"></span>
    ${chip}
  </header>`);

  el.querySelector('.tb-lang').replaceWith(languageSwitch());
  el.querySelectorAll('[data-go]').forEach((b) =>
    b.addEventListener('click', () => history.go(Number(b.dataset.go))),
  );
  const bell = el.querySelector('.tb-bell');
  bell.addEventListener('click', (e) => {
    e.stopPropagation();
    onBellClick(bell);
  });
  const chipEl = el.querySelector('.user-chip');
  chipEl?.addEventListener('click', (e) => {
    e.stopPropagation();
    openUserMenu(chipEl);
  });
  if (user) refreshNotifications(el);
  return el;
}

export function badgeText(unread) {
  const n = Number(unread) || 0;
  return n > 9 ? '9+' : String(n);
}

function showBadge(root, unread) {
  const badge = root.querySelector('.bell-badge');
  if (!badge) return;
  badge.textContent = badgeText(unread);
  badge.hidden = !(Number(unread) > 0);
}

// Fetches the notifications for the bell. Never fails: the bell simply shows nothing.
export async function refreshNotifications(root) {
  let answer;
  try {
    answer = await apiRequest('/api/notifications');
  } catch {
    return;
  }
  if (!answer || typeof answer !== 'object') return;
  AppState.notifs = answer;
  showBadge(root, answer.unread);
  announceNewest(answer);
}

function announceNewest(answer) {
  if (!Prefs.get().notifFeatures) return;
  const first = (answer.items ?? []).find((it) => it && !it.read);
  if (!first || String(first.id) === storageGet(StorageKeys.lastNotif)) return;
  // The notification layer records the item as announced once the system has shown it.
  Registry.load('announceFeedItem')
    .then((announce) => announce?.(first))
    .catch(() => {
      // A notification the system refuses is not the page's concern.
    });
}

// Only in-app paths and web addresses become links; anything else in a service-given link
// (a script address, say) is shown as plain text.
function safeLink(link) {
  return typeof link === 'string' && /^(\/(?!\/)|https?:\/\/)/i.test(link);
}

function placePopup(el, anchor, { width, gap }) {
  const r = anchor.getBoundingClientRect();
  el.style.position = 'absolute';
  el.style.top = `${r.bottom + gap + (window.scrollY || 0)}px`;
  el.style.left = `${Math.max(8, r.right - width) + (window.scrollX || 0)}px`;
}

function onBellClick(bell) {
  if (!AppState.user) {
    toast(`${translate('Log in')} →`);
    navigate('/login');
    return;
  }
  closeMenus();
  const items = (AppState.notifs?.items ?? []).slice(0, 12);
  const rows = items.length
    ? items
        .map((it) => {
          const inner = `${icon(it.type === 'song' ? 'music' : 'mail', 15)}<span>${escapeHtml(it.text)}</span>`;
          const cls = `notif-row${it.read ? ' read' : ''}`;
          return safeLink(it.link)
            ? `<a class="${cls}" href="${escapeHtml(it.link)}">${inner}</a>`
            : `<div class="${cls}">${inner}</div>`;
        })
        .join('')
    : `<div class="notif-empty">${escapeHtml(translate('No notifications yet'))}</div>`;
  const pop = fromHtml(`<div class="popover notif-pop" role="dialog">
    <div class="notif-head"><strong>${escapeHtml(translate('Notifications'))}</strong>
      <button type="button" class="notif-read">${escapeHtml(translate('Mark all read'))}</button></div>
    <div class="menu-sep"></div>
    <div class="notif-list">${rows}</div>
  </div>`);
  document.body.appendChild(pop);
  placePopup(pop, bell, { width: 320, gap: 8 });
  pop.querySelector('.notif-read').addEventListener('click', async () => {
    try {
      await apiRequest('/api/notifications/read', { method: 'POST' });
    } catch {
      // Nothing to tell the user: the list is fetched again either way.
    }
    pop.remove();
    const bar = bell.closest('.topbar');
    if (bar) refreshNotifications(bar);
  });
  pop.addEventListener('click', (e) => {
    if (e.target.closest('a')) pop.remove();
  });
  closeOnOutsideClick(pop, bell);
}

function openUserMenu(chip) {
  const items = USER_MENU.map((entry) =>
    entry === '-' ? '-' : { icon: entry[0], label: translate(entry[1]), fn: () => navigate(entry[2]) },
  );
  items.push({ icon: 'log-out', label: translate('Sign Out'), fn: () => signOut() });
  return openMenu(chip, items, {
    className: 'user-menu',
    place: (menu, anchor) => placePopup(menu, anchor, { width: 220, gap: 6 }),
    keep: chip,
  });
}

function verificationBanner() {
  const el = fromHtml(`<div class="verify-banner" role="status">${icon('mail', 15)}
    <span>${escapeHtml(translate('Please verify your email address — check your inbox.'))}</span>
    <button type="button" class="verify-resend">${escapeHtml(translate('Resend email'))}</button></div>`);
  el.querySelector('button').addEventListener('click', async () => {
    try {
      await apiRequest('/api/auth/resend', { method: 'POST' });
      toast(byLang('Verification email sent', 'E-mail de vérification envoyé'));
    } catch (err) {
      toast(err?.message ?? String(err), true);
    }
  });
  return el;
}

// Without a connection the pages show what this device kept (the offline copy of the browser
// version); the frame says so, and stops saying so when the connection is back.
let watchingConnection = false;

function offlineBanner() {
  const el = fromHtml(`<div class="offline-banner" role="status">${icon('radio', 15)}<span>${escapeHtml(
    byLang('You are offline — showing what this device kept. Songs opened before still play their chords.', 'Vous êtes hors ligne — affichage de ce que cet appareil a gardé. Les chansons déjà ouvertes montrent leurs accords.'),
  )}</span></div>`);
  el.hidden = !workingOffline();
  if (!watchingConnection && typeof window.addEventListener === 'function') {
    watchingConnection = true;
    const update = () => document.querySelectorAll('.offline-banner').forEach((b) => {
      b.hidden = !workingOffline();
    });
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
  }
  return el;
}

export function pageFrame(pageKey, options = {}) {
  const root = document.getElementById('app');
  root.replaceChildren();
  root.appendChild(sidebar(pageKey));
  const main = document.createElement('div');
  main.className = 'main-col';
  root.appendChild(main);
  if (!options.noTopbar) main.appendChild(topbar(options.topbar ?? {}));
  root.appendChild(mobileNav(pageKey));
  main.appendChild(offlineBanner());
  const content = document.createElement('div');
  content.className = 'page-scroll';
  main.appendChild(content);
  // The banner only where its mail can arrive: without mail delivery the member could
  // never follow it. The metadata is usually known already; otherwise it joins shortly.
  if (AppState.user && AppState.user.verified === false) {
    const user = AppState.user;
    const show = (meta) => {
      if (meta?.mail && AppState.user === user && content.isConnected) main.insertBefore(verificationBanner(), content);
    };
    if (AppState.meta) show(AppState.meta);
    else loadMeta().then(show, () => {});
  }
  return content;
}
