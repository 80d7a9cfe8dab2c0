// Small presentation helpers every page uses: escaping, elements from markup, toasts,
// dialogs, popup menus, durations and counts, generated covers and initials avatars.
import { icon } from './icons.js';

export const TOAST_MS = 3200;
export const FALLBACK_COVER = '/media-v8/worship-rehearsal-keyboardist.webp';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  if (value == null) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function fromHtml(html) {
  const template = document.createElement('template');
  template.innerHTML = String(html).trim();
  return template.content.firstElementChild;
}

export function toast(message, isError = false) {
  const root = document.getElementById('toast-root');
  if (!root) return null;
  const el = document.createElement('div');
  el.className = isError ? 'toast error' : 'toast';
  el.setAttribute('role', isError ? 'alert' : 'status');
  el.innerHTML = escapeHtml(message);
  root.appendChild(el);
  setTimeout(() => el.remove(), TOAST_MS);
  return el;
}

// How long a deletion can be taken back.
export const UNDO_MS = 10_000;

// A toast with an Undo button, for as long as a deletion can be taken back. Resolves
// 'undone' when the button is pressed and 'expired' when the time is up.
export function undoToast(message, { undoLabel = 'Undo', ms = UNDO_MS } = {}) {
  const root = document.getElementById('toast-root');
  let settle;
  const outcome = new Promise((resolve) => {
    settle = resolve;
  });
  if (!root) {
    setTimeout(() => settle('expired'), ms);
    return { el: null, outcome };
  }
  const el = document.createElement('div');
  el.className = 'toast toast-undo';
  el.setAttribute('role', 'status');
  el.innerHTML = `<span>${escapeHtml(message)}</span> <button type="button" class="toast-action" data-undo>${escapeHtml(undoLabel)}</button>`;
  const timer = setTimeout(() => {
    el.remove();
    settle('expired');
  }, ms);
  el.querySelector('[data-undo]').addEventListener('click', () => {
    clearTimeout(timer);
    el.remove();
    settle('undone');
  }, { once: true });
  root.appendChild(el);
  return { el, outcome };
}

// Holds an element's place while what it showed is deleted: same size, so nothing below it
// moves under the pointer, with a short note in it. Answers a function that puts it back.
export function holdPlace(el, note) {
  if (!el) return () => {};
  const { width, height } = el.getBoundingClientRect();
  const mark = document.createElement('div');
  mark.className = 'deleted-place';
  mark.textContent = note;
  if (height) mark.style.minHeight = `${height}px`;
  if (width && getComputedStyle(el).display !== 'block') mark.style.width = `${width}px`;
  // Hidden by its style, not its attribute: the page's own rules (display: flex) would win
  // over the attribute.
  const display = el.style.display;
  el.style.display = 'none';
  el.after(mark);
  return () => {
    mark.remove();
    el.style.display = display;
  };
}

// `onClose` runs when the dialog closes itself (a click on the backdrop or on a data-close
// element), so a dialog that owns running work can stop it whichever way it was closed.
export function openModal(innerHtml, { onClose } = {}) {
  const root = document.getElementById('modal-root') ?? document.body;
  const backdrop = document.createElement('div');
  backdrop.className = 'modal-backdrop';
  backdrop.innerHTML = `<div class="modal" role="dialog" aria-modal="true">${innerHtml}</div>`;
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop || e.target.closest?.('[data-close]')) {
      backdrop.remove();
      onClose?.();
    }
  });
  root.appendChild(backdrop);
  return backdrop;
}

export function closeMenus() {
  document.querySelectorAll('.menu-pop, .popover').forEach((el) => el.remove());
}

// Places a popup below an anchor, its right edge on the anchor's right edge, and keeps it
// on screen: never closer than 8 px to the left, never wider than the window allows.
export function placeBelow(el, anchor, { gap = 6, width = 200, rightMargin = 220 } = {}) {
  const r = anchor.getBoundingClientRect();
  const viewport = window.innerWidth || document.documentElement.clientWidth || 0;
  const left = Math.max(8, Math.min(r.right - width, viewport - rightMargin));
  el.style.position = 'absolute';
  el.style.top = `${r.bottom + gap + (window.scrollY || 0)}px`;
  el.style.left = `${left + (window.scrollX || 0)}px`;
  return { left, top: r.bottom + gap };
}

// Closes `el` on the first click outside it (and outside `keep`). Armed on the next tick so
// the click that opened it, still bubbling, does not close it at once.
export function closeOnOutsideClick(el, keep = null) {
  const onDoc = (e) => {
    if (!el.isConnected) return document.removeEventListener('click', onDoc, true);
    if (el.contains(e.target) || keep?.contains?.(e.target)) return;
    el.remove();
    document.removeEventListener('click', onDoc, true);
  };
  setTimeout(() => document.addEventListener('click', onDoc, true), 0);
}

// `options` serve menus with their own size and placement (the top bar's user menu):
// `className` is added to the menu, `place(menu, anchor)` replaces the standard placement,
// and clicks inside `keep` do not close it.
export function openMenu(anchor, items, options = {}) {
  document.querySelectorAll('.menu-pop').forEach((el) => el.remove());
  const menu = document.createElement('div');
  menu.className = options.className ? `menu-pop ${options.className}` : 'menu-pop';
  menu.setAttribute('role', 'menu');
  for (const item of items) {
    if (item === '-') {
      menu.appendChild(Object.assign(document.createElement('div'), { className: 'menu-sep' }));
      continue;
    }
    const button = document.createElement('button');
    button.type = 'button';
    button.className = item.danger ? 'menu-item danger' : 'menu-item';
    button.setAttribute('role', 'menuitem');
    button.innerHTML = `${icon(item.icon || 'music', 14)}<span>${escapeHtml(item.label)}</span>`;
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      menu.remove();
      item.fn?.();
    });
    menu.appendChild(button);
  }
  document.body.appendChild(menu);
  (options.place ?? placeBelow)(menu, anchor);
  closeOnOutsideClick(menu, options.keep ?? null);
  return menu;
}

export function formatDuration(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function formatCount(n) {
  const v = Number(n) || 0;
  const short = (x, unit) => `${x.toFixed(1).replace(/\.0$/, '')}${unit}`;
  if (v >= 1_000_000) return short(v / 1_000_000, 'M');
  if (v >= 1_000) return short(v / 1_000, 'K');
  return String(v);
}

// 32-bit FNV-1a over UTF-16 code units, as an unsigned number.
export function fnv1a(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

const SIGNS = ['♪', '♫', '♩', '♬'];

// A picture drawn from any text, identical on every machine. Shifts are of h taken as a
// signed 32-bit integer and `%` keeps the dividend's sign, as the recipe wants; remainders
// of h itself use its unsigned value.
export function coverArt(seed, dark = false) {
  const h = fnv1a(String(seed ?? ''));
  const sh = (n) => (h | 0) >> n;
  const s = h % 360;
  const a = (s + 40 + (sh(8) % 80)) % 360;
  const outer = `hsl(${s}, 45%, ${dark ? 16 : 20}%)`;
  const inner = `hsl(${a}, 55%, ${dark ? 30 : 34}%)`;
  const id = `g${h % 99999}${dark ? 'b' : ''}`;
  const sign = SIGNS[((sh(6) % 4) + 4) % 4];
  return (
    `<svg class="cover" viewBox="0 0 100 100" preserveAspectRatio="xMidYMid slice" aria-hidden="true">` +
    `<defs><radialGradient id="${id}" cx="${20 + (sh(4) % 60)}%" cy="${20 + (sh(9) % 60)}%" r="90%">` +
    `<stop offset="0%" stop-color="${inner}"/><stop offset="100%" stop-color="${outer}"/></radialGradient></defs>` +
    `<rect width="100" height="100" fill="url(#${id})"/>` +
    `<circle cx="${sh(3) % 100}" cy="${sh(11) % 100}" r="${26 + (sh(7) % 22)}" fill="hsla(${a}, 60%, 60%, 0.10)"/>` +
    // The second circle's radius can come out negative for some seeds; such a circle draws
    // nothing anyway, and a zero radius says so without an error in the console.
    `<circle cx="${sh(13) % 100}" cy="${sh(5) % 100}" r="${Math.max(0, 10 + (sh(9) % 14))}" fill="hsla(${s}, 60%, 70%, 0.10)"/>` +
    `<text x="50" y="60" text-anchor="middle" font-family="serif" font-size="30" fill="#fff" fill-opacity="0.16">${sign}</text>` +
    `</svg>`
  );
}

export function songSeed(song) {
  return song ? `${song.id ?? ''}${song.title ?? ''}` : 'unknown';
}

export function songCover(song, dark = false) {
  if (song?.thumbnail) {
    return `<img class="cover-thumb" alt="" loading="lazy" src="${escapeHtml(song.thumbnail)}">`;
  }
  return coverArt(songSeed(song), dark);
}

// A cover image that fails to load is replaced once by the stock picture. One listener for
// the whole document (load errors do not bubble, so it listens while capturing) instead of
// inline handlers, which a strict content policy would refuse.
export function installCoverFallback(doc = globalThis.document) {
  doc?.addEventListener(
    'error',
    (e) => {
      const img = e.target;
      if (!img?.matches?.('img.cover-thumb') || img.dataset.fallback) return;
      img.dataset.fallback = '1';
      img.src = FALLBACK_COVER;
    },
    true,
  );
}

export function initials(name) {
  const words = String(name ?? '').trim().split(/\s+/).filter(Boolean);
  const letters = words.slice(0, 2).map((w) => Array.from(w)[0].toUpperCase()).join('');
  return letters || '?';
}

export function avatar(name, size = 30) {
  const px = Number(size) || 30;
  return (
    `<span class="avatar" style="width:${px}px;height:${px}px;font-size:${Math.round(px * 0.38)}px" ` +
    `aria-hidden="true">${escapeHtml(initials(name))}</span>`
  );
}

export function isMobile() {
  return typeof window.matchMedia === 'function' && window.matchMedia('(max-width: 768px)').matches;
}
