// The chord timeline of the open song: which chord a beat shows, which beat and which chord are
// in force at a time, runs of equal chords, bars, and how transposition, simplification, capo
// and instrument combine. Everything here takes a chart, `{ song, view }`: the song as stored and
// the listener's view of it. Both are read afresh on every call, so a change of any listener
// choice takes effect at the next refresh without rebuilding anything.
import { Chords } from '../theory/chords.js';
import { byLang, currentLang } from '../frame/lang.js';
import { NO_CHORD } from '../../engine/js/chords.js';

export { NO_CHORD };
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

// The page's song record is read-only: a correction makes a new record, so displays that keep
// what they drew from a record can trust it has not changed under them.
export function freezeSong(song) {
  for (const k of ['beats', 'chords', 'barStarts', 'chordSpans']) if (Array.isArray(song[k])) Object.freeze(song[k]);
  return Object.freeze(song);
}

export function songKey(chart) {
  return Chords.parse(chart.song?.key);
}

export function displayFlats(chart) {
  const key = chart.song?.key ? Chords.parse(chart.song.key) : Chords.parse('C');
  if (!key) return false;
  return Chords.keyPrefersFlat(key.root + (chart.view.transpose || 0), key.quality);
}

// The display of a stored label depends only on simplify, transpose and the spelling, so the
// answers are kept per combination: the frame update asks for the same few chords every frame.
// The choices are compared one by one, so a lookup allocates nothing. The cache belongs to the
// song record (a correction replaces the record, and with it the cache); a new cache object means
// the displayed chords may have changed, which is what callers that keep runs compare.
const displayCaches = new WeakMap();

export function displayCache(chart) {
  const song = chart.song ?? {};
  const dc = displayCaches.get(song);
  const { simplify, transpose } = chart.view;
  if (dc && dc.simplify === simplify && dc.transpose === transpose) return dc;
  const fresh = { simplify, transpose, flat: displayFlats(chart), map: new Map() };
  displayCaches.set(song, fresh);
  return fresh;
}

export function displayLabel(chart, label) {
  const raw = isLabel(label) ? label : NO_CHORD;
  const dc = displayCache(chart);
  let out = dc.map.get(raw);
  if (out !== undefined) return out;
  let c = raw;
  if (chart.view.simplify) c = Chords.simplify(c, false);
  out = c === NO_CHORD ? NO_CHORD : Chords.transpose(c, chart.view.transpose || 0, dc.flat);
  dc.map.set(raw, out);
  return out;
}

export function displayChord(chart, i) {
  return displayLabel(chart, chart.song?.chords?.[i]);
}

// Span labels also use "N" and "X" for no chord.
export function spanDisplay(chart, label) {
  if (label == null || label === '' || label === 'N' || label === 'X') return NO_CHORD;
  return displayLabel(chart, label);
}

export function shapeChord(chart, chord) {
  if (chord === NO_CHORD || !chart.view.capo || chart.view.instrument === 'piano') return chord;
  return Chords.transpose(chord, -chart.view.capo, false);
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

export function beatAt(chart, t) {
  const beats = chart.song?.beats ?? [];
  if (!beats.length) return 0;
  return Math.max(0, lastAtMost(beats, t, same));
}

export function spanChordAt(chart, t) {
  const spans = chart.song?.chordSpans ?? [];
  if (!spans.length) return null;
  return spans[Math.max(0, lastAtMost(spans, t, spanTime))].c;
}

const chordCount = (chart) => chart.song?.chords?.length ?? 0;

export function nextRunStart(chart, i) {
  const n = chordCount(chart);
  const here = displayChord(chart, i);
  let j = i + 1;
  while (j < n && displayChord(chart, j) === here) j++;
  return Math.min(j, n);
}

export function runStart(chart, i) {
  const here = displayChord(chart, i);
  let j = i;
  while (j > 0 && displayChord(chart, j - 1) === here) j--;
  return j;
}

const METRE = /^\s*(\d+)\s*\/\s*(\d+)\s*$/;

// The song's metre as stored: the analysis and the service write `timeSignature`, older records
// `timeSig` or `time_signature`. The first one present wins; a song without one is in 4/4.
// The analysis itself counts beats per bar (3, 4, or 6 for 6/8), which reads the same way.
const METRE_OF_COUNT = { 2: '2/4', 3: '3/4', 4: '4/4', 6: '6/8' };
export function timeSignatureOf(song) {
  const sig = song?.timeSignature ?? song?.timeSig ?? song?.time_signature;
  if (typeof sig === 'number') return METRE_OF_COUNT[sig] ?? '4/4';
  return typeof sig === 'string' && METRE.test(sig) ? sig.trim().replace(/\s+/g, '') : '4/4';
}

export function beatsPerBar(chart) {
  const m = METRE.exec(timeSignatureOf(chart.song));
  return Math.min(12, Math.max(2, Number(m[1])));
}

// The first beat that starts a bar. The beats before it are a pickup: they belong to no full
// bar, and bar 1 starts on the downbeat. An absent or out-of-range value counts as 0.
export function downbeatOf(chart) {
  const d = chart.song?.downbeat;
  const n = chart.song?.beats?.length ?? 0;
  return Number.isInteger(d) && d > 0 && d < n ? d % beatsPerBar(chart) : 0;
}

export function isBarStart(chart, i) {
  const starts = chart.song?.barStarts ?? [];
  if (starts.length) return starts.includes(i);
  const d = downbeatOf(chart);
  return i >= d && (i - d) % beatsPerBar(chart) === 0;
}

export function barCount(chart) {
  const starts = chart.song?.barStarts ?? [];
  if (starts.length) return starts.length;
  const n = chart.song?.beats?.length ?? 0;
  return Math.max(1, Math.ceil((n - downbeatOf(chart)) / beatsPerBar(chart)));
}

// Bar numbers count from the downbeat; a pickup beat reads as bar 1, the bar it leads into.
export function barNumber(chart, i) {
  const starts = chart.song?.barStarts ?? [];
  if (starts.length) {
    let n = 0;
    while (n < starts.length && starts[n] <= i) n++;
    return Math.max(1, n);
  }
  const d = downbeatOf(chart);
  return i < d ? 1 : Math.floor((i - d) / beatsPerBar(chart)) + 1;
}

// The beats as bars, [start, end) each: from `barStarts` when the song has them, else every
// `beatsPerBar` beats from the downbeat. The pickup before the first bar line is a bar of its own
// (marked), and the last bar may be short.
export function barRanges(chart) {
  const n = chart.song?.beats?.length ?? 0;
  if (!n) return [];
  let starts = chart.song?.barStarts ?? [];
  if (!starts.length) {
    starts = [];
    for (let b = downbeatOf(chart); b < n; b += beatsPerBar(chart)) starts.push(b);
  }
  const bars = [];
  if (starts[0] > 0) bars.push({ start: 0, end: starts[0], pickup: true });
  starts.forEach((b, k) => bars.push({ start: b, end: k + 1 < starts.length ? starts[k + 1] : n, pickup: false }));
  return bars;
}

export function transposedKey(chart) {
  const key = Chords.parse(chart.song?.key);
  if (!key) return '—';
  return Chords.format(key.root + (chart.view.transpose || 0), key.quality === 'm' ? 'm' : '', displayFlats(chart));
}

export function keyReadout(chart) {
  const key = transposedKey(chart);
  return key === '—' ? '—' : Chords.keyLabel(key, displayFlats(chart), currentLang());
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

export function chordDescription(chart, chord) {
  const p = Chords.parse(chord);
  if (!p) return byLang('no chord', 'silence');
  const root = Chords.chordLabel(Chords.name(p.root, displayFlats(chart)), currentLang());
  const [en, fr] = QUALITY_WORDS[p.quality] ?? QUALITY_WORDS[''];
  if (p.bass == null) return `${root} ${byLang(en, fr)}`;
  // The left hand's note is named too: it is what sets D/F# apart from D.
  const bass = Chords.chordLabel(Chords.name(p.bass, displayFlats(chart)), currentLang());
  return `${root} ${byLang(en, fr)}, ${byLang('bass', 'basse')} ${bass}`;
}

export function stepTranspose(value, step) {
  let t = (Number(value) || 0) + step;
  if (t > TRANSPOSE_MAX) t -= 12;
  if (t < TRANSPOSE_MIN) t += 12;
  return t;
}

// The chords that came before the beat and the ones that come after, for the chord flow and the
// coming-up list. "N.C." beats are skipped without breaking a repeat.
export function previousChords(chart, n, count = 2) {
  const out = [];
  let last = displayChord(chart, n);
  for (let i = n - 1; i >= 0 && out.length < count; i--) {
    const c = displayChord(chart, i);
    if (c === NO_CHORD || c === last) continue;
    out.push(c);
    last = c;
  }
  return out;
}

export function comingChords(chart, n, count = 5) {
  const out = [];
  const total = chordCount(chart);
  let last = displayChord(chart, n);
  for (let i = nextRunStart(chart, n); i < total && out.length < count; i = nextRunStart(chart, i)) {
    const c = displayChord(chart, i);
    if (c === NO_CHORD || c === last) continue;
    out.push(c);
    last = c;
  }
  return out;
}

// The distinct displayed chords in order of first appearance, "N.C." excluded.
export function chordsUsed(chart) {
  const seen = new Set();
  const n = chordCount(chart);
  for (let i = 0; i < n; i++) {
    const c = displayChord(chart, i);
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

// The printable chord sheet: one group per bar (bars of the song's metre from its downbeat, a
// pickup first when there is one), four bars to a line; a chord shows where it changes or a bar
// starts, and "." where it holds.
export function sheetLines(chart, nameOf = (c) => c) {
  const bars = barRanges(chart);
  const groups = bars.map(({ start, end }) => {
    const cells = [];
    for (let i = start; i < end; i++) {
      const c = displayChord(chart, i);
      cells.push((i === start || c !== displayChord(chart, i - 1) ? nameOf(c) : '.').padEnd(6, ' '));
    }
    return `| ${cells.join('')} `;
  });
  const lines = [];
  for (let i = 0; i < groups.length; i += 4) lines.push(`${groups.slice(i, i + 4).join('')}|`);
  return lines;
}
