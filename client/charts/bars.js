// Bars and sections of a song's chart. The analysis gives one chord per beat; a musician reads
// bars, and songs in stretches that come back (verse, chorus). Bars come from the beat grid and
// the first downbeat; sections are found by repetition of the bars' chords, and labelled A, B, C…
// in order of first appearance, the same letter wherever the same music returns. All pure, so
// the song page, stage mode, print and export draw the same chart.
import { NO_CHORD } from '../../engine/js/chords.js';

const isNoChord = (c) => c == null || c === '' || c === NO_CHORD;

const METRE = /^\s*(\d+)\s*\/\s*(\d+)\s*$/;

// The analysis writes `timeSignature`; records from before it, `timeSig`.
export function beatsPerBarOf(song) {
  const sig = song?.timeSignature ?? song?.timeSig;
  const m = typeof sig === 'string' ? METRE.exec(sig) : null;
  if (!m) return 4;
  return Math.min(12, Math.max(2, Number(m[1])));
}

// Bars as beat ranges [start, end). Explicit bar starts win; otherwise bars are cut every
// `beatsPerBar` beats from the downbeat. Beats before the first bar start form a pickup bar
// (marked, since a chart prints it before bar 1); the last bar may be short.
export function groupBars({ beats, chords, beatsPerBar = 4, downbeat = 0, barStarts = null } = {}) {
  const n = Math.max(Array.isArray(beats) ? beats.length : 0, Array.isArray(chords) ? chords.length : 0);
  if (!n) return [];
  const per = Number.isInteger(beatsPerBar) && beatsPerBar >= 1 ? beatsPerBar : 4;
  let starts;
  if (Array.isArray(barStarts) && barStarts.length) {
    starts = [...new Set(barStarts.filter((b) => Number.isInteger(b) && b >= 0 && b < n))].sort((a, b) => a - b);
  } else {
    const d = Number.isInteger(downbeat) && downbeat >= 0 ? downbeat % per : 0;
    starts = [];
    for (let b = d; b < n; b += per) starts.push(b);
  }
  if (!starts.length) starts = [0];
  const bars = [];
  if (starts[0] > 0) bars.push(bar(chords, 0, starts[0], true));
  for (let k = 0; k < starts.length; k++) bars.push(bar(chords, starts[k], k + 1 < starts.length ? starts[k + 1] : n, false));
  return bars;
}

function bar(chords, start, end, pickup) {
  const list = [];
  for (let i = start; i < end; i++) list.push(isNoChord(chords?.[i]) ? NO_CHORD : chords[i]);
  return pickup ? { start, end, chords: list, pickup: true } : { start, end, chords: list };
}

export function songBars(song) {
  return groupBars({
    beats: song?.beats,
    chords: song?.chords,
    beatsPerBar: beatsPerBarOf(song),
    downbeat: song?.downbeat,
    barStarts: song?.barStarts,
  });
}

// Two stretches are the same music when at least this share of their beats carry the same
// chord: the analysis of a real recording hears the odd beat differently each time round, and
// an exact comparison would split every chorus from its twin.
const SAME = 0.8;
// A section is four to eight bars: shorter recurrences are riffs inside a section, and a longer
// one is two sections that happen to come back together (verse and chorus twice over).
const MIN_BARS = 4;
const MAX_BARS = 8;
const MIN_LOOSE = 2;

function barMatch(a, b) {
  if (a.chords.length !== b.chords.length || !a.chords.length) return 0;
  let same = 0;
  for (let i = 0; i < a.chords.length; i++) if (a.chords[i] === b.chords[i]) same++;
  return same / a.chords.length;
}

const silent = (b) => b.chords.every((c) => c === NO_CHORD);

// Sections as bar ranges with a letter: [{label, startBar, endBar, start, end}] (end exclusive,
// start/end in beats). A song where nothing comes back has no sections: an honest empty list
// rather than invented parts.
export function findSections(bars) {
  const n = bars.length;
  // A pickup is shorter than a bar and never matches one: it joins the first section instead.
  const pickup = n > 0 && bars[0].pickup === true;
  let lo = pickup ? 1 : 0;
  let hi = n;
  while (lo < hi && silent(bars[lo])) lo++;
  while (hi > lo && silent(bars[hi - 1])) hi--;
  if (hi - lo < 2 * MIN_BARS) return [];

  // Bar-to-bar similarity and its running sums along diagonals, so the similarity of any two
  // equally long stretches is one subtraction.
  const m = hi - lo;
  const diag = Array.from({ length: m + 1 }, () => new Float64Array(m + 1));
  for (let i = m - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) diag[i][j] = diag[i + 1][j + 1] + (i === j ? 0 : barMatch(bars[lo + i], bars[lo + j]));
  }
  // A stretch must also begin and end like its twin, or the tolerance lets a stretch slide one
  // bar off the music's own boundaries.
  const edge = (i, j) => diag[i][j] - diag[i + 1][j + 1] >= 0.5;
  const similar = (i, j, len) => i !== j && edge(i, j) && edge(i + len - 1, j + len - 1)
    && (diag[i][j] - diag[i + len][j + len]) / len >= SAME && lengthsEqual(bars, lo + i, lo + j, len);

  const score = (i, j, len) => (diag[i][j] - diag[i + len][j + len]) / len;
  // The longest stretch from bar i that recurs elsewhere, and how closely its best twin matches.
  const repeatAt = (i) => {
    for (let len = Math.min(MAX_BARS, m - i); len >= MIN_BARS; len--) {
      let best = 0;
      let aligned = false;
      for (let j = 0; j + len <= m; j++) {
        if ((j + len <= i || j >= i + len) && similar(i, j, len)) {
          best = Math.max(best, score(i, j, len));
          aligned ||= starts.has(j);
        }
      }
      if (best) return { len, sim: best, aligned };
    }
    return { len: 0, sim: 0, aligned: false };
  };
  const starts = new Set();
  const LOOK_AHEAD = 3;

  // Greedy from the left: the longest stretch that recurs elsewhere is a section; bars that
  // recur nowhere gather into stretches of their own (an intro, a bridge played once). A stretch
  // is passed over when one starting a bar or three later recurs as long and more exactly: the
  // end of a bridge running into a chorus resembles the end of a verse running into it, and
  // only the chorus itself is the real twin. A stretch that starts where a section already
  // found starts is in step with the song and is taken as it is.
  let parts = [];
  let loose = -1;
  for (let i = 0; i < m;) {
    const here = repeatAt(i);
    let later = false;
    for (let k = 1; here.len && k <= LOOK_AHEAD && i + k < m && !later; k++) {
      const there = repeatAt(i + k);
      later = there.len >= here.len && !here.aligned && (there.aligned || there.sim > here.sim + 0.05);
    }
    if (here.len && !later) {
      if (loose >= 0) parts.push([loose, i]);
      loose = -1;
      parts.push([i, i + here.len]);
      starts.add(i);
      i += here.len;
    } else {
      if (loose < 0) loose = i;
      i++;
    }
  }
  if (loose >= 0) parts.push([loose, m]);
  // A lone bar between sections (a turnaround, a held ending) is no section of its own.
  parts = parts.filter(([a, b]) => b - a >= MIN_LOOSE);
  if (!parts.some(([a, b]) => parts.some(([c, d]) => c !== a && d - c === b - a && similar(a, c, b - a)))) return [];

  // Letters: a stretch takes the letter of the first earlier one it matches.
  const labels = [];
  const out = [];
  parts = parts.map(([a, b]) => [a + lo, b + lo]);
  parts.forEach(([a, b], k) => {
    let label = null;
    for (let q = 0; q < k && !label; q++) {
      const [c, d] = parts[q];
      if (d - c === b - a && similar(a - lo, c - lo, b - a)) label = out[q].label;
    }
    if (!label) {
      label = letter(labels.length);
      labels.push(label);
    }
    out.push({ label, startBar: a, endBar: b, start: bars[a].start, end: bars[b - 1].end });
  });
  if (out.length && pickup && out[0].startBar === 1) out[0] = { ...out[0], startBar: 0, start: bars[0].start };
  return out;
}

function lengthsEqual(bars, i, j, len) {
  for (let k = 0; k < len; k++) if (bars[i + k].chords.length !== bars[j + k].chords.length) return false;
  return true;
}

function letter(k) {
  return k < 26 ? String.fromCharCode(65 + k) : letter(Math.floor(k / 26) - 1) + String.fromCharCode(65 + (k % 26));
}

// The names a user gave sections ("Chorus" for B) travel by letter, so every B of the song is
// renamed at once. Names are plain text, kept short.
export const SECTION_NAME_MAX = 40;

export function cleanSectionNames(names) {
  const out = {};
  if (!names || typeof names !== 'object' || Array.isArray(names)) return out;
  for (const [k, v] of Object.entries(names)) {
    if (!/^[A-Z]{1,2}$/.test(k) || typeof v !== 'string') continue;
    const text = v.replace(/[\u0000-\u001f\u007f]/g, ' ').trim().slice(0, SECTION_NAME_MAX);
    if (text) out[k] = text;
  }
  return out;
}

export function songSections(song, bars = songBars(song)) {
  const names = cleanSectionNames(song?.sectionNames);
  return findSections(bars).map((s) => ({ ...s, name: names[s.label] ?? null }));
}

// The words a section may be named with, and how they read in French. Names given elsewhere (an
// imported chart) are shown as they are.
export const SECTION_WORDS = Object.freeze([
  ['Intro', 'Intro'], ['Verse', 'Couplet'], ['Pre-Chorus', 'Pré-refrain'], ['Chorus', 'Refrain'],
  ['Bridge', 'Pont'], ['Tag', 'Tag'], ['Instrumental', 'Instrumental'], ['Outro', 'Final'],
]);

export function sectionTitle(section, lang) {
  if (!section?.name) return section?.label ?? '';
  if (lang !== 'fr') return section.name;
  const word = SECTION_WORDS.find(([en]) => en.toLowerCase() === section.name.toLowerCase());
  return word ? word[1] : section.name;
}
