// Walks the main pages in French and in English with the same data and finds English left on
// the French pages: a text that is an English key of the French dictionary, or a text drawn the
// same in both languages that holds words which are not shared by the two languages, not names
// and not the user's own data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FrenchDictionary } from '../../client/frame/french.js';
import { launchBrowser, newContext, signIn, startService, registerUser } from './harness.js';
import { adminUser, progression, uploadSong } from './player-fixtures.js';

// Words a French reader reads as French too, and the names this walk's data brings.
const SHARED = new Set(
  `selvaro piano tempo capo sync intro outro instrument playlists playlist quiz bpm info album
   demo admin gospel hymns worship praise soul contemporary african music ukulele guitar
   en fr english français google github facebook youtube mp3 wav ogg flac m4a ok
   grace loop choir sunday light morning psalm keys min maj ctrl ctrlk set`.split(/\s+/),
);
const DATA = /^(Grace Loop|Morning Light|Selvaro Choir|Psalm Band|Sunday 9am|Maria Keys|Maria|MK|Player Admin|Player|PA|\S+@example\.org|https?:\/\/\S+|\S+\.eml)$/;

let service, browser, admin, member, songs, playlist;

before(async () => {
  service = await startService();
  admin = await adminUser(service.base);
  songs = [
    await uploadSong(service.base, admin, { title: 'Grace Loop', key: 'F', chords: progression(['F', 'A#', 'Gm', 'C'], 4, 32) }),
    await uploadSong(service.base, admin, { title: 'Morning Light', artist: 'Psalm Band', key: 'E', chords: progression(['E', 'A', 'C#m', 'B'], 4, 32) }),
  ];
  member = await registerUser(service.base, { name: 'Maria Keys', lang: 'fr' });
  const pl = await member.api.post('/api/setlists', { name: 'Sunday 9am' });
  playlist = pl.data;
  for (const s of songs) await member.api.post(`/api/setlists/${playlist.id}/songs`, { songId: s.id });
  await member.api.post(`/api/songs/${songs[0].id}/favorite`);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// Every visible text of the page, with the path of the element that holds it, and the visible
// placeholders of its fields.
function visibleTexts() {
  const out = [];
  const shown = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || e.hidden) return false;
    }
    return el.getClientRects().length > 0;
  };
  const pathOf = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body; e = e.parentElement) parts.unshift(`${e.tagName}.${[...e.classList].sort().join('.')}`);
    return parts.join('>');
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.replace(/\s+/g, ' ').trim();
    const el = n.parentElement;
    if (!text || !el || el.closest('script, style, svg, .print-sheet') || !shown(el)) continue;
    out.push([pathOf(el), text]);
  }
  for (const f of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (shown(f)) out.push([`${pathOf(f)}@placeholder`, f.placeholder]);
  }
  return out;
}

const englishKeys = new Map([...FrenchDictionary].filter(([en, fr]) => en !== fr));
// Words the dictionary itself uses in French ("Question", "Score", "Playlists") are French.
const frenchWords = new Set([...FrenchDictionary.values()].flatMap((fr) => fr.toLowerCase().match(/[a-zà-ÿ’']{3,}/g) ?? []));

function englishLeft(french, english) {
  const left = [];
  const inEnglish = new Map(english.map(([p, t]) => [`${p}|${t}`, true]));
  for (const [path, text] of french) {
    if (DATA.test(text)) continue;
    if (englishKeys.has(text)) {
      left.push(`${text}  (dictionary: ${englishKeys.get(text)})`);
      continue;
    }
    if (!inEnglish.has(`${path}|${text}`)) continue;
    const words = (text.match(/[A-Za-zÀ-ÿ’']{3,}/g) ?? []).filter((w) => !SHARED.has(w.toLowerCase()) && !frenchWords.has(w.toLowerCase()));
    // Chord symbols, keys and other letter names are the same in both languages.
    if (words.length && !/^[A-G][b#]?(m|maj7|m7|7|sus[24]|dim|aug|add9|m7b5|m6|6)?$/.test(text)) left.push(text);
  }
  return [...new Set(left)];
}

// Texts that went through the dictionary without a French entry, as the console reports them.
const missing = new Set();

async function textsOf(width, height, lang, path, signed) {
  const ctx = await newContext(browser, { width, height });
  try {
    if (signed) await signIn(ctx, service.base, signed === 'admin' ? admin : member);
    await ctx.addInitScript((l) => {
      try {
        localStorage.setItem('tonalia.prefs', JSON.stringify({ lang: l }));
        localStorage.setItem('tonalia.recents.v2', JSON.stringify([]));
      } catch {
        // about:blank has no storage.
      }
    }, lang);
    const page = await ctx.newPage();
    page.on('console', (msg) => {
      const text = msg.text();
      if (text.includes('[i18n] missing FR key')) missing.add(`${path}: ${text}`);
    });
    await page.goto(service.base + path);
    await page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0 && !document.querySelector('.page-loading'));
    // Pages that draw in steps (the song page's displays) have finished once the texts hold still.
    let last = '';
    for (let i = 0; i < 40; i++) {
      const now = JSON.stringify(await page.evaluate(visibleTexts));
      if (now === last) break;
      last = now;
      await page.waitForTimeout(100);
    }
    return JSON.parse(last);
  } finally {
    await ctx.close();
  }
}

const PAGES = [
  ['/', false], ['/', true], ['/explore', true], ['/library', true], ['/playlists', true], ['/history', true],
  ['/favorites', true], ['/artists', true], ['/artist/Selvaro%20Choir', true], ['/keys/F', true],
  ['/song/{0}', true], ['/song/{0}?setlist={pl}&i=0', true], ['/chords/10', true], ['/quiz', true], ['/login', false], ['/register', false],
  ['/search/grace', true], ['/search/Am%20F%20C%20G', true], ['/settings', true], ['/profile', true], ['/requests', true],
  ['/onboarding', true], ['/upload', true], ['/forgot', false],
  ['/admin', 'admin'], ['/admin/songs', 'admin'], ['/admin/users', 'admin'], ['/admin/artists', 'admin'], ['/admin/emails', 'admin'],
  ['/upload', 'admin'], ['/requests', 'admin'], ['/song/{0}', 'admin'],
];

for (const [width, height, layout] of [[1280, 900, 'wide'], [768, 1000, 'narrow']]) {
  test(`no English left on the main pages in French (${layout})`, async () => {
    const found = [];
    for (const [raw, signed] of PAGES) {
      const path = raw.replace('{0}', songs[0].id).replace('{pl}', playlist.id);
      const [fr, en] = [await textsOf(width, height, 'fr', path, signed), await textsOf(width, height, 'en', path, signed)];
      for (const t of englishLeft(fr, en)) found.push(`${raw}${signed ? (signed === 'admin' ? ' (admin)' : '') : ' (signed out)'}: ${t}`);
    }
    assert.deepEqual(found, []);
    assert.deepEqual([...missing], []);
  });
}
