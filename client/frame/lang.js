// Interface language: English by default, French from the dictionary when chosen.
import { FrenchDictionary } from './french.js';
import { PREFS_KEY, readJson, storageSet } from './stores.js';
import { AppState, apiRequest, withFavorites } from './api.js';
import { toast } from './ui.js';
import { redraw } from './navigation.js';

let lang = 'en';
const warned = new Set();

function applyToDocument() {
  if (globalThis.document?.documentElement) document.documentElement.lang = lang;
}

// Reads the stored preference; only the exact text "fr" selects French.
export function initLang() {
  const prefs = readJson(PREFS_KEY);
  lang = prefs && typeof prefs === 'object' && prefs.lang === 'fr' ? 'fr' : 'en';
  applyToDocument();
  return lang;
}

export function currentLang() {
  return lang;
}

export function setLang(next) {
  lang = next === 'fr' ? 'fr' : 'en';
  const stored = readJson(PREFS_KEY);
  const prefs = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  prefs.lang = lang;
  storageSet(PREFS_KEY, JSON.stringify(prefs));
  applyToDocument();
}

export function translate(text) {
  if (lang !== 'fr') return text;
  const french = FrenchDictionary.get(text);
  if (french !== undefined) return french;
  if (!warned.has(text)) {
    warned.add(text);
    console.warn('[i18n] missing FR key:', text);
  }
  return text;
}

export function byLang(english, french) {
  return lang === 'fr' ? french : english;
}

// Whether a count takes the singular: English only for exactly one, French for 0 and 1 too
// ("0 chanson", "1,5 heure").
export function isSingular(n, language = lang) {
  const v = Math.abs(Number(n) || 0);
  return language === 'fr' ? v < 2 : v === 1;
}

// "1 song", "3 songs"; in French the singular also covers 0 ("0 chanson").
export function countWords(n, one, many, un = one, plusieurs = many) {
  const v = Number(n) || 0;
  return `${v} ${lang === 'fr' ? (isSingular(v) ? un : plusieurs) : isSingular(v) ? one : many}`;
}

// The same with the count already written out (formatCount's "1.5K").
export function countText(n, shown, one, many, un = one, plusieurs = many) {
  return `${shown} ${lang === 'fr' ? (isSingular(n) ? un : plusieurs) : isSingular(n) ? one : many}`;
}

// The catalogue's own categories in French. Stored values stay as they are (the service and
// the library's addresses use them); only what is shown changes. A category an administrator
// made up is shown as it was written.
const CATEGORY_FRENCH = new Map([
  ['Praise & Worship', 'Louange et adoration'],
  ['Contemporary Worship', 'Louange contemporaine'],
  ['Hymns', 'Cantiques'],
  ['Gospel', 'Gospel'],
  ['Soul Music', 'Musique soul'],
  ['African Gospel', 'Gospel africain'],
  ['Worship', 'Louange'],
]);
export function categoryLabel(name) {
  return lang === 'fr' ? CATEGORY_FRENCH.get(name) ?? name : name;
}

// A date as the interface's language writes it (17/12/2026 in French, 12/17/2026 in English),
// whatever the machine's own settings; empty for a value that is no date.
export function dateText(value, options) {
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(lang === 'fr' ? 'fr-FR' : 'en-US', options);
}

export function greeting(now = new Date()) {
  const h = now.getHours();
  if (h < 12) return byLang('Good morning', 'Bonjour');
  if (h < 18) return byLang('Good afternoon', 'Bon après-midi');
  return byLang('Good evening', 'Bonsoir');
}

// Switches the interface language, stores it on the signed-in account too, and says so.
export async function chooseLanguage(code) {
  setLang(code);
  if (AppState.user) {
    try {
      const user = await apiRequest('/api/auth/me', { method: 'PATCH', json: { lang: code } });
      if (user) AppState.user = withFavorites(user);
    } catch {
      // The choice is already stored locally; the account keeps its old language.
    }
  }
  toast(code === 'fr' ? 'Langue : Français' : 'Language: English');
}

export function languageSwitch() {
  const group = document.createElement('div');
  group.className = 'lang-switch';
  group.title = 'Language / Langue';
  for (const code of ['en', 'fr']) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = code.toUpperCase();
    button.dataset.lang = code;
    if (code === lang) button.classList.add('active');
    button.setAttribute('aria-pressed', String(code === lang));
    button.addEventListener('click', async (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (code === lang) return;
      await chooseLanguage(code);
      redraw();
    });
    group.appendChild(button);
  }
  return group;
}
