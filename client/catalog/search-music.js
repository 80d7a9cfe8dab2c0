// Searching by music: a key ("Eb", "D min", "Ré min") finds the songs in that key, a run of
// chords ("Am F C G") finds the songs where those chords follow one another, as written or, in
// any key, transposed. Letter names and French solfège names are both read.
import { QUALITIES, mod12, simplify, parse } from '../theory/symbols.js';
import { matchSongs } from './search-match.js';

const LETTER_PC = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const SOLFEGE_PC = { do: 0, re: 2, ré: 2, mi: 4, fa: 5, sol: 7, la: 9, si: 11 };
const ACCIDENTAL = { '#': 1, '♯': 1, b: -1, '♭': -1 };

// Spellings of a chord's suffix beyond the vocabulary's own that players type.
const SUFFIX_ALIASES = { maj: '', M: '', min: 'm', '-': 'm', M7: 'maj7', '°': 'dim', '+': 'aug', ø: 'm7b5' };

// A root at the start of a token: an upper-case letter (a lower-case "a" or "do" is too often
// a word), or a capitalised solfège name. Answers {pc, rest} or null.
function readRoot(token, { anyCase = false } = {}) {
  const solfege = /^(do|ré|re|mi|fa|sol|la|si)/i.exec(token);
  let pc;
  let rest;
  if (solfege && (anyCase || /^[A-ZÉ]/.test(token[0]))) {
    pc = SOLFEGE_PC[solfege[1].toLowerCase()];
    rest = token.slice(solfege[1].length);
  } else if (/^[A-G]/.test(token) || (anyCase && /^[a-g]/.test(token))) {
    pc = LETTER_PC[token[0].toUpperCase()];
    rest = token.slice(1);
  } else {
    return null;
  }
  if (rest[0] in ACCIDENTAL) {
    pc = mod12(pc + ACCIDENTAL[rest[0]]);
    rest = rest.slice(1);
  }
  return { pc, rest };
}

// One chord as a number: its root twice, plus one for the minor family. Sevenths, sixths and
// suspensions count as their triad, so "Am F C G" also finds "Am7 Fmaj7 C G".
const code = (pc, minor) => pc * 2 + (minor ? 1 : 0);
const isMinorQuality = (quality) => parse(simplify('C' + quality))?.quality === 'm';

// A typed chord token, or null when it is not one (a strict reading: "Grace" is no G chord).
export function readChordToken(token) {
  const root = readRoot(token);
  if (!root) return null;
  let suffix = root.rest.replace(/\/.*$/, '');
  if (Object.prototype.hasOwnProperty.call(SUFFIX_ALIASES, suffix)) suffix = SUFFIX_ALIASES[suffix];
  if (!Object.prototype.hasOwnProperty.call(QUALITIES, suffix)) return null;
  return code(root.pc, isMinorQuality(suffix));
}

const MODE_WORDS = { m: true, min: true, minor: true, mineur: true, maj: false, major: false, majeur: false, M: false };

// A key query: a root, then optionally a mode word. Answers {pc, minor} or null.
export function readKeyQuery(text) {
  const t = String(text ?? '').trim().replace(/\s+/g, ' ');
  const m = /^(\S+?)\s?(m|min|minor|mineur|maj|major|majeur|M)?\.?$/i.exec(t);
  if (!m) return null;
  const hasMode = m[2] !== undefined;
  const root = readRoot(m[1], { anyCase: hasMode && m[2].length > 1 });
  if (!root || root.rest !== '') return null;
  const mode = hasMode ? (m[2] === 'M' ? 'M' : m[2].toLowerCase()) : null;
  return { pc: root.pc, minor: mode ? MODE_WORDS[mode] : false };
}

// A progression query: two or more chord tokens and nothing else. Answers the chord codes or
// null.
export function readProgression(text) {
  const tokens = String(text ?? '').trim().split(/[\s,|]+|\s+[-–]\s+/).filter(Boolean);
  if (tokens.length < 2) return null;
  const codes = [];
  for (const token of tokens) {
    const c = readChordToken(token);
    if (c === null) return null;
    codes.push(c);
  }
  return codes;
}

// The chord changes of a song as codes, kept per song record. The catalogue list carries them
// as `changes`; a record without them (a list cached before they existed) falls back on its
// chords with repeats collapsed.
const changesCache = new WeakMap();
function songChanges(song) {
  let codes = changesCache.get(song);
  if (codes) return codes;
  const symbols = typeof song.changes === 'string' ? song.changes.split(' ') : Array.isArray(song.chords) ? song.chords : [];
  codes = [];
  for (const s of symbols) {
    const p = parse(s);
    if (!p) continue;
    const c = code(p.root, isMinorQuality(p.quality));
    if (codes[codes.length - 1] !== c) codes.push(c);
  }
  changesCache.set(song, codes);
  return codes;
}

// Where the query's chords follow one another in the song: 0 as written, 1 only transposed
// (when `anyKey`), -1 nowhere.
export function progressionFit(song, query, anyKey) {
  const changes = songChanges(song);
  const n = query.length;
  let transposed = false;
  for (let i = 0; i + n <= changes.length; i++) {
    const shift = mod12((changes[i] >> 1) - (query[0] >> 1));
    // Once a transposed run is known, only a run as written can improve the answer.
    if (shift !== 0 && (!anyKey || transposed)) continue;
    let j = 0;
    while (j < n && changes[i + j] === code(mod12((query[j] >> 1) + shift), query[j] & 1)) j++;
    if (j < n) continue;
    if (shift === 0) return 0;
    transposed = true;
  }
  return transposed ? 1 : -1;
}

const keyCache = new WeakMap();
function songKey(song) {
  let k = keyCache.get(song);
  if (k === undefined) {
    const p = parse(song.key);
    k = p ? code(p.root, p.quality === 'm') : -1;
    keyCache.set(song, k);
  }
  return k;
}

// What a search text finds in the catalogue: songs in the key it names or with the progression
// it spells first (as written before transposed), then the songs whose words match.
export function searchSongs(songs, text, { withCategory = false, limit = Infinity, anyKey = false } = {}) {
  const list = Array.isArray(songs) ? songs : [];
  const music = [];
  const key = readKeyQuery(text);
  const progression = key ? null : readProgression(text);
  if (key) {
    const wanted = code(key.pc, key.minor);
    for (const song of list) if (song && songKey(song) === wanted) music.push(song);
  } else if (progression) {
    const later = [];
    for (const song of list) {
      if (!song) continue;
      const fit = progressionFit(song, progression, anyKey);
      if (fit === 0) music.push(song);
      else if (fit === 1) later.push(song);
    }
    music.push(...later);
  }
  if (music.length >= limit) return music.slice(0, limit);
  // A text read as music still finds a title that holds it as typed, but not by its loose
  // words: "Am F C G" must not bring every title with "am" in it.
  const words = matchSongs(list, text, { withCategory, limit, loose: !key && !progression });
  if (!music.length) return words;
  const seen = new Set(music);
  for (const song of words) {
    if (music.length >= limit) break;
    if (!seen.has(song)) music.push(song);
  }
  return music;
}

// Whether the text reads as a run of chords (the search page then offers "in any key").
export const isProgression = (text) => readProgression(text) !== null;
