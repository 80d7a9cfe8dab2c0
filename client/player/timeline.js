// The chord timeline of the open song: which chord a beat shows, which beat and which chord are
// in force at a time, runs of equal chords, bars, and how transposition, simplification, capo
// and instrument combine. Everything here reads the state it is given afresh, so a change of
// any listener choice takes effect at the next refresh without rebuilding anything.
import { Chords } from '../theory/chords.js';
import { byLang, currentLang } from '../frame/lang.js';

export const NO_CHORD = 'N.C.';
export const TRANSPOSE_MIN = -5;
export const TRANSPOSE_MAX = 6;

const isLabel = (c) => typeof c === 'string' && c.trim() !== '';

// Songs reach the page from the service, from older stores and from hand edits. The timeline
// needs ascending, finite beat times and one chord per beat; anything else is repaired here
// once, at opening, rather than guarded against on every frame.
export function normalizeSong(raw) {
  const song = { ...(raw && typeof raw === 'object' ? raw : {}) };
  const beats = Array.isArray(song.beats) ? song.beats : [];
  const chords = Array.isArray(song.chords) ? song.chords : [];
  let pairs = [];
  let sorted = true;
  for (let i = 0; i < beats.length; i++) {
    const t = Number(beats[i]);
    if (typeof beats[i] !== 'number' || !Number.isFinite(t) || t < 0) continue;
    if (pairs.length && t < pairs[pairs.length - 1][0]) sorted = false;
    pairs.push([t, isLabel(chords[i]) ? chords[i] : NO_CHORD]);
  }
  // Out-of-order times come from corrupted records: keep each beat with its own chord.
  if (!sorted) pairs = pairs.map((p, i) => [...p, i]).sort((a, b) => a[0] - b[0] || a[2] - b[2]);
  song.beats = pairs.map((p) => p[0]);
  song.chords = pairs.map((p) => p[1]);
  const n = song.beats.length;
  if (Array.isArray(song.barStarts)) {
    const starts = [...new Set(song.barStarts.filter((b) => Number.isInteger(b) && b >= 0 && b < n))].sort((a, b) => a - b);
    song.barStarts = starts;
  } else {
    song.barStarts = [];
  }
  if (Array.isArray(song.chordSpans)) {
    song.chordSpans = song.chordSpans
      .filter((s) => s && typeof s.t === 'number' && Number.isFinite(s.t))
      .sort((a, b) => a.t - b.t);
  } else {
    song.chordSpans = [];
  }
  return song;
}

export function songKey(state) {
  return Chords.parse(state.song?.key);
}

export function displayFlats(state) {
  const key = state.song?.key ? Chords.parse(state.song.key) : Chords.parse('C');
  if (!key) return false;
  return Chords.keyPrefersFlat(key.root + (state.transpose || 0), key.quality);
}

// The display of a stored label depends only on simplify, transpose and the spelling, so the
// answers are kept per combination: the frame update asks for the same few chords every frame.
// The choices are compared one by one, so a lookup allocates nothing.
function displayCache(state) {
  const dc = state._dc;
  if (dc && dc.simplify === state.simplify && dc.transpose === state.transpose && dc.key === state.song?.key) return dc;
  state._dc = { simplify: state.simplify, transpose: state.transpose, key: state.song?.key, flat: displayFlats(state), map: new Map() };
  return state._dc;
}

export function displayLabel(state, label) {
  const raw = isLabel(label) ? label : NO_CHORD;
  const dc = displayCache(state);
  let out = dc.map.get(raw);
  if (out !== undefined) return out;
  let c = raw;
  if (state.simplify) c = Chords.simplify(c, false);
  out = c === NO_CHORD ? NO_CHORD : Chords.transpose(c, state.transpose || 0, dc.flat);
  dc.map.set(raw, out);
  return out;
}

export function displayChord(state, i) {
  return displayLabel(state, state.song?.chords?.[i]);
}

// Span labels also use "N" and "X" for no chord.
export function spanDisplay(state, label) {
  if (label == null || label === '' || label === 'N' || label === 'X') return NO_CHORD;
  return displayLabel(state, label);
}

export function shapeChord(state, chord) {
  if (chord === NO_CHORD || !state.capo || state.instrument === 'piano') return chord;
  return Chords.transpose(chord, -state.capo, false);
}

// Index of the last entry of `list` whose value (by `of`) is at most t; -1 when none.
function lastAtMost(list, t, of) {
  let lo = 0;
  let hi = list.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (of(list[mid]) <= t) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

const same = (x) => x;
const spanTime = (s) => s.t;

export function beatAt(state, t) {
  const beats = state.song?.beats ?? [];
  if (!beats.length) return 0;
  return Math.max(0, lastAtMost(beats, t, same));
}

export function spanChordAt(state, t) {
  const spans = state.song?.chordSpans ?? [];
  if (!spans.length) return null;
  return spans[Math.max(0, lastAtMost(spans, t, spanTime))].c;
}

const chordCount = (state) => state.song?.chords?.length ?? 0;

export function nextRunStart(state, i) {
  const n = chordCount(state);
  const here = displayChord(state, i);
  let j = i + 1;
  while (j < n && displayChord(state, j) === here) j++;
  return Math.min(j, n);
}

export function runStart(state, i) {
  const here = displayChord(state, i);
  let j = i;
  while (j > 0 && displayChord(state, j - 1) === here) j--;
  return j;
}

const METRE = /^\s*(\d+)\s*\/\s*(\d+)\s*$/;

export function beatsPerBar(state) {
  const sig = state.song?.timeSig ?? state.song?.time_signature ?? '4/4';
  const m = typeof sig === 'string' ? METRE.exec(sig) : null;
  if (!m) return 4;
  return Math.min(12, Math.max(2, Number(m[1])));
}

export function isBarStart(state, i) {
  const starts = state.song?.barStarts ?? [];
  if (starts.length) return starts.includes(i);
  return i % beatsPerBar(state) === 0;
}

export function barCount(state) {
  const starts = state.song?.barStarts ?? [];
  if (starts.length) return starts.length;
  return Math.max(1, Math.ceil((state.song?.beats?.length ?? 0) / beatsPerBar(state)));
}

export function barNumber(state, i) {
  const starts = state.song?.barStarts ?? [];
  if (starts.length) {
    let n = 0;
    while (n < starts.length && starts[n] <= i) n++;
    return Math.max(1, n);
  }
  return Math.floor(i / beatsPerBar(state)) + 1;
}

export function transposedKey(state) {
  const key = Chords.parse(state.song?.key);
  if (!key) return '—';
  return Chords.format(key.root + (state.transpose || 0), key.quality === 'm' ? 'm' : '', displayFlats(state));
}

export function keyReadout(state) {
  const key = transposedKey(state);
  return key === '—' ? '—' : Chords.keyLabel(key, displayFlats(state), currentLang());
}

const QUALITY_WORDS = {
  '': ['major', 'majeur'],
  m: ['minor', 'mineur'],
  7: ['dominant 7th', '7e de dominante'],
  m7: ['minor 7th', 'mineur 7e'],
  maj7: ['major 7th', 'majeur 7e'],
  6: ['sixth', 'sixte'],
  m6: ['minor 6th', 'mineur 6e'],
  sus2: ['suspended 2nd', 'sus2'],
  sus4: ['suspended 4th', 'sus4'],
  dim: ['diminished', 'diminué'],
  aug: ['augmented', 'augmenté'],
  m7b5: ['half-diminished', 'demi-diminué'],
  add9: ['added 9th', 'ajout 9e'],
};

export function chordDescription(state, chord) {
  const p = Chords.parse(chord);
  if (!p) return byLang('no chord', 'silence');
  const root = Chords.chordLabel(Chords.name(p.root, displayFlats(state)), currentLang());
  const [en, fr] = QUALITY_WORDS[p.quality] ?? QUALITY_WORDS[''];
  return `${root} ${byLang(en, fr)}`;
}

export function stepTranspose(value, step) {
  let t = (Number(value) || 0) + step;
  if (t > TRANSPOSE_MAX) t -= 12;
  if (t < TRANSPOSE_MIN) t += 12;
  return t;
}

// The chords that came before the beat and the ones that come after, for the chord flow and the
// coming-up list. "N.C." beats are skipped without breaking a repeat.
export function previousChords(state, n, count = 2) {
  const out = [];
  let last = displayChord(state, n);
  for (let i = n - 1; i >= 0 && out.length < count; i--) {
    const c = displayChord(state, i);
    if (c === NO_CHORD || c === last) continue;
    out.push(c);
    last = c;
  }
  return out;
}

export function comingChords(state, n, count = 5) {
  const out = [];
  const total = chordCount(state);
  let last = displayChord(state, n);
  for (let i = nextRunStart(state, n); i < total && out.length < count; i = nextRunStart(state, i)) {
    const c = displayChord(state, i);
    if (c === NO_CHORD || c === last) continue;
    out.push(c);
    last = c;
  }
  return out;
}

// The distinct displayed chords in order of first appearance, "N.C." excluded.
export function chordsUsed(state) {
  const seen = new Set();
  const n = chordCount(state);
  for (let i = 0; i < n; i++) {
    const c = displayChord(state, i);
    if (c !== NO_CHORD) seen.add(c);
  }
  return [...seen];
}

// Decorative waveform: the same pattern for a song on every opening, seeded by its identifier.
export function waveHeights(id, columns = 90) {
  let seed = 0;
  const text = String(id ?? '');
  for (let k = 0; k < text.length; k++) seed = (Math.imul(seed, 31) + text.charCodeAt(k)) >>> 0;
  const out = [];
  for (let c = 0; c < columns; c++) {
    const s = Math.abs(Math.sin(0.2 * c + (seed % 7))) * 0.45;
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const draw = seed / 4294967296;
    out.push((Math.min(0.95, 0.12 + 0.5 * draw + s) * 100).toFixed(1));
  }
  return out;
}

// The printable chord sheet: four beats to a group and four groups to a line, whatever the
// metre; a chord shows where it changes and "." where it holds.
export function sheetLines(state) {
  const n = state.song?.beats?.length ?? 0;
  const cells = [];
  for (let i = 0; i < n; i++) {
    const c = displayChord(state, i);
    cells.push((i === 0 || c !== displayChord(state, i - 1) ? c : '.').padEnd(6, ' '));
  }
  const lines = [];
  for (let i = 0; i < cells.length; i += 16) {
    let line = '';
    for (let g = i; g < Math.min(i + 16, cells.length); g += 4) {
      line += `| ${cells.slice(g, Math.min(g + 4, i + 16)).join('')} `;
    }
    lines.push(`${line}|`);
  }
  return lines;
}
