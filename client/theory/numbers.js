// Chord names relative to the song's key: Nashville numbers ("1", "4maj7", "2m", "5/7") for bands
// that read number charts, and Roman numerals ("IV", "ii7", "V/VII") for those taught harmony that
// way. Both are pure functions over the symbols `Chords` understands, so a number chart follows
// every transposition for free: the chord and the key move together.
//
// Minor keys. Nashville charts are commonly written against the relative major, so a song in
// A minor counts C as 1 and its tonic Am as "6m"; Roman numerals follow the classroom habit and
// count from the minor tonic (Am is "i", F is "bVI", E is "V").
import { parse, mod12 } from './symbols.js';
import { NO_CHORD } from '../../engine/js/chords.js';

export const CHORD_NAME_STYLES = Object.freeze(['letters', 'nashville', 'roman']);


// Degrees by semitones above the reference: flats for the borrowed degrees, which is how both
// kinds of chart write them (b3, b6, b7), and #4 for the raised fourth of a secondary dominant.
const DEGREE = ['1', 'b2', '2', 'b3', '3', '4', '#4', '5', 'b6', '6', 'b7', '7'];
const ROMAN = ['I', 'II', 'II', 'III', 'III', 'IV', 'IV', 'V', 'VI', 'VI', 'VII', 'VII'];
const ROMAN_ACCIDENTAL = ['', 'b', '', 'b', '', '', '#', '', 'b', '', 'b', ''];

// Suffixes as number charts print them; a quality outside the table is written as the symbol
// carried it, so a richer vocabulary still reads sensibly.
const NASHVILLE_SUFFIX = {
  '': '', m: 'm', 7: '7', m7: 'm7', maj7: 'maj7', 6: '6', m6: 'm6',
  sus2: 'sus2', sus4: 'sus', dim: '°', aug: '+', m7b5: 'ø', add9: 'add9',
};
// Roman numerals carry minor-ness in the case of the numeral, so the "m" leaves the suffix.
const ROMAN_SUFFIX = {
  '': '', m: '', 7: '7', m7: '7', maj7: 'maj7', 6: '6', m6: '6',
  sus2: 'sus2', sus4: 'sus4', dim: '°', aug: '+', m7b5: 'ø7', add9: 'add9',
};
const LOWER_CASE = new Set(['m', 'm7', 'm6', 'dim', 'm7b5']);
const isMinorQuality = (q) => LOWER_CASE.has(q) || (typeof q === 'string' && q.startsWith('m') && !q.startsWith('maj'));

const SLASH_BASS = /\/\s*([A-G][#b]?)\s*$/;
const BASS_PC = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

// The bass of a slash chord as a pitch class, or null. `Chords.parse` answers it as `bass` where
// the vocabulary knows slash chords; until then the text after the slash is read here.
export function bassOf(symbol) {
  const p = parse(symbol);
  if (!p) return null;
  if (Number.isInteger(p.bass)) return mod12(p.bass);
  if (p.bass === null) return null;
  const m = typeof symbol === 'string' ? SLASH_BASS.exec(symbol) : null;
  if (!m) return null;
  const letter = BASS_PC[m[1][0]];
  const acc = m[1][1] === '#' ? 1 : m[1][1] === 'b' ? -1 : 0;
  return mod12(letter + acc);
}

// The pitch class that counts as "1" (Nashville) or "I" (Roman) for a key symbol, or null when
// the key is unknown: without a key there is nothing to count from.
export function referenceOf(key, style) {
  const k = parse(key);
  if (!k) return null;
  if (style === 'nashville' && k.quality === 'm') return mod12(k.root + 3);
  return k.root;
}

function nashville(p, ref, bass) {
  const suffix = Object.prototype.hasOwnProperty.call(NASHVILLE_SUFFIX, p.quality) ? NASHVILLE_SUFFIX[p.quality] : p.quality;
  const head = DEGREE[mod12(p.root - ref)] + suffix;
  return bass == null || bass === p.root ? head : `${head}/${DEGREE[mod12(bass - ref)]}`;
}

function roman(p, ref, bass) {
  const iv = mod12(p.root - ref);
  let numeral = ROMAN[iv];
  if (isMinorQuality(p.quality)) numeral = numeral.toLowerCase();
  const suffix = Object.prototype.hasOwnProperty.call(ROMAN_SUFFIX, p.quality) ? ROMAN_SUFFIX[p.quality] : p.quality.replace(/^m(?!aj)/, '');
  const head = ROMAN_ACCIDENTAL[iv] + numeral + suffix;
  if (bass == null || bass === p.root) return head;
  const b = mod12(bass - ref);
  return `${head}/${ROMAN_ACCIDENTAL[b]}${ROMAN[b]}`;
}

// One chord symbol in the chosen style, relative to `key` (the key the chord is played in: pass
// the transposed key with transposed chords, or the stored key with stored chords). Letters, an
// unknown key and "no chord" give the symbol back unchanged.
export function chordNumber(symbol, key, style) {
  if (style !== 'nashville' && style !== 'roman') return symbol;
  const p = parse(symbol);
  if (!p) return symbol == null || symbol === '' ? NO_CHORD : symbol;
  const ref = referenceOf(key, style);
  if (ref == null) return symbol;
  const bass = bassOf(symbol);
  return style === 'nashville' ? nashville(p, ref, bass) : roman(p, ref, bass);
}

export function normalizeStyle(style) {
  return CHORD_NAME_STYLES.includes(style) ? style : 'letters';
}
