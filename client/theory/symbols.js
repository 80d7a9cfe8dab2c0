// The arithmetic every page does on chord symbols, over the vocabulary the whole system shares
// (twelve pitch classes with C = 0, two spellings, thirteen qualities). Chords travel through the whole interface as plain
// strings ("C#m7", "Bb", "G/B", "N.C."); these functions turn them into {root, quality, bass}
// and back.
// Everything here is pure and never throws: bad input degrades to "no chord".

import { FLAT, NO_CHORD, QUALITIES, QUALITY_LIST, ROOTS, SHARP } from '../../engine/js/chords.js';

export { FLAT, QUALITIES, QUALITY_LIST, SHARP };

const SIMPLE = {
  '': '', m: 'm',
  7: '', maj7: '', 6: '', add9: '', sus2: '', sus4: '', aug: '',
  m7: 'm', m6: 'm', m7b5: 'm', dim: 'm',
};

// A missing or empty per-beat entry means "no chord", the same as an explicit N.C.
const isNoChord = (c) => c == null || c === '' || c === NO_CHORD;
const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

export const mod12 = (n) => ((n % 12) + 12) % 12;

// A symbol is: optional blanks, A-G, an optional single # or b, then the suffix, then optionally
// "/" and the bass, itself one of the seventeen root names (G/B, Dm7/C, F/A). A suffix outside the
// thirteen reads as the plain major triad (Am9 is A; Cmin and CM7 are C), because the analysis
// and older songs carry labels richer than our vocabulary and the root still matters. A slash
// part that is not a root name ("C/H", "C/", "C/E/G") is read as an unknown suffix, as it always
// was, so such a symbol is the plain major triad without a bass. A bass on the root itself is no
// inversion: C/C is C.
export function parse(symbol) {
  if (typeof symbol !== 'string') return null;
  const s = symbol.trim();
  if (!s || s === NO_CHORD || s === 'NC') return null;
  const letter = s[0];
  if (letter < 'A' || letter > 'G') return null;
  let rootName = letter;
  if (s[1] === '#' || s[1] === 'b') rootName += s[1];
  const root = ROOTS.get(rootName);
  if (root === undefined) return null;
  let suffix = s.slice(rootName.length);
  let bass = null;
  const slash = suffix.indexOf('/');
  if (slash >= 0 && ROOTS.has(suffix.slice(slash + 1))) {
    bass = ROOTS.get(suffix.slice(slash + 1));
    suffix = suffix.slice(0, slash);
  }
  return { root, quality: hasOwn(QUALITIES, suffix) ? suffix : '', bass: bass === root ? null : bass };
}

export function name(pc, flat) {
  return (flat ? FLAT : SHARP)[mod12(pc)];
}

// The bass is written after a slash, in the same spelling as the root; none (null, undefined or
// the root itself) writes the chord alone.
export function format(root, quality, flat, bass) {
  const chord = name(root, flat) + (quality || '');
  if (bass == null || mod12(bass) === mod12(root)) return chord;
  return `${chord}/${name(bass, flat)}`;
}

// The output spelling follows `flat`, never the input's: Bb + 2 with sharps is C, D + 1 is Eb or D#.
// The bass moves with the chord: D/F# + 2 is E/G#.
export function transpose(symbol, semitones, flat) {
  const p = parse(symbol);
  if (!p) return NO_CHORD;
  const by = Number(semitones) || 0;
  return format(p.root + by, p.quality, flat, p.bass == null ? null : p.bass + by);
}

// The plain triad, without its bass: a simplified chart is read by the chord alone.
export function simplify(symbol, flat) {
  const p = parse(symbol);
  if (!p) return NO_CHORD;
  return format(p.root, SIMPLE[p.quality], flat);
}

// The bass first when there is one (the note the left hand plays), then the chord's own tones in
// table order without repeating it: G/B is B G D, C/Bb is Bb C E G.
export function tones(symbol) {
  const p = parse(symbol);
  if (!p) return [];
  const chord = QUALITIES[p.quality].map((iv) => mod12(p.root + iv));
  return p.bass == null ? chord : [p.bass, ...chord.filter((pc) => pc !== p.bass)];
}

export function chordColor(symbol, saturation, lightness) {
  const p = parse(symbol);
  if (!p) return 'hsl(0,0%,82%)';
  const s = saturation ?? 62;
  const l = lightness ?? 78;
  return `hsl(${(p.root * 30 + 10) % 360},${s}%,${l}%)`;
}

// Flat keys: the major keys F Bb Eb Ab Db Gb and the minor keys D G C F Bb Eb (their relative
// majors are the flat major keys). Everything else, and every key whose quality is not exactly
// minor, is spelled with sharps.
const FLAT_MINOR = new Set([2, 7, 0, 5, 10, 3]);
const FLAT_MAJOR = new Set([5, 10, 3, 8, 1, 6]);
export function keyPrefersFlat(root, quality) {
  const pc = mod12(Number(root) || 0);
  return quality === 'm' ? FLAT_MINOR.has(pc) : FLAT_MAJOR.has(pc);
}

// Re-spell with sharps and drop what the vocabulary does not know, so Bbm7 and A#m7 compare equal
// (and Bb/D and A#/D).
export function normalizeChord(symbol) {
  const p = parse(symbol);
  return p ? format(p.root, p.quality, false, p.bass) : symbol;
}

// Whether a song's chords are written with flats: by its key, and with sharps when it has none
// (the same rule the song page follows at transposition 0).
export function songPrefersFlat(song) {
  const key = parse(song?.key);
  return key ? keyPrefersFlat(key.root, key.quality) : false;
}

// A chord as shown for a song: its stored label re-spelled by the song's key, so a song in F
// shows Bb where its record says A#. Unparseable labels stay as they are.
export function spellForSong(symbol, song) {
  const p = parse(symbol);
  return p ? format(p.root, p.quality, songPrefersFlat(song), p.bass) : symbol;
}

// The distinct chords of a song as its pages show them: spelled by the song's key.
export function songChords(song) {
  const flat = songPrefersFlat(song);
  return distinctChords(song).map((c) => {
    const p = parse(c);
    return p ? format(p.root, p.quality, flat, p.bass) : c;
  });
}

// The letters a chord's tones are written with follow the intervals (a minor third on C is Eb,
// a major third on E is G#, a dominant seventh on C is Bb), starting from the root spelled by
// `flat`. Where that would need a double accidental or one of the four names outside the
// vocabulary (Cb, Fb, E#, B#), the plain name in the requested spelling stands in.
const LETTERS = 'CDEFGAB';
const LETTER_PC = [0, 2, 4, 5, 7, 9, 11];
const DEGREE = { 0: 0, 2: 1, 3: 2, 4: 2, 5: 3, 6: 4, 7: 4, 8: 4, 9: 5, 10: 6, 11: 6 };
export function toneNames(symbol, flat) {
  const p = parse(symbol);
  if (!p) return [];
  const rootName = name(p.root, flat);
  const rootLetter = LETTERS.indexOf(rootName[0]);
  return QUALITIES[p.quality].map((iv) => {
    const pc = mod12(p.root + iv);
    const li = (rootLetter + DEGREE[iv]) % 7;
    const diff = mod12(pc - LETTER_PC[li]);
    const written = LETTERS[li] + (diff === 0 ? '' : diff === 1 ? '#' : diff === 11 ? 'b' : '?');
    return ROOTS.get(written) === pc ? written : name(pc, flat);
  });
}

export function distinctChords(song) {
  const list = Array.isArray(song?.chords) ? song.chords : [];
  const seen = new Set();
  const out = [];
  for (const c of list) {
    if (isNoChord(c)) continue;
    const n = normalizeChord(c);
    if (seen.has(n)) continue;
    seen.add(n);
    out.push(n);
  }
  return out;
}

// Counts raw labels, so Bb and A# are two chords to a player reading the sheet. Songs not yet
// analysed fall back on their length.
export function songDifficulty(song) {
  const list = Array.isArray(song?.chords) ? song.chords : [];
  let count = new Set(list.filter((c) => !isNoChord(c))).size;
  if (count === 0) count = Math.min(8, Math.round((Number(song?.nBeats) || 0) / 40) + 3);
  if (count <= 4) return 'Easy';
  if (count <= 7) return 'Medium';
  return 'Hard';
}

export function difficultyShort(word) {
  return word === 'Medium' ? 'Med' : word;
}
