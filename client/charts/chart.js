// A song's chart as a musician reads it: the key it is played in, its bars grouped into
// sections, one cell per beat holding the chord where it changes and "." where it holds. Print,
// stage mode and the ChordPro export all draw from this one model, so they never disagree.
import { Chords } from '../theory/chords.js';
import { chordNumber, normalizeStyle } from '../theory/numbers.js';
import { songBars, songSections, beatsPerBarOf } from './bars.js';
import { NO_CHORD } from '../../engine/js/chords.js';


// The key a song is played in after `transpose` semitones, spelled the way that key prefers,
// or '' when the song has no key.
export function playedKey(key, transpose = 0) {
  const k = Chords.parse(key);
  if (!k) return '';
  const quality = k.quality === 'm' ? 'm' : '';
  const root = k.root + (Number(transpose) || 0);
  return Chords.format(root, quality, Chords.keyPrefersFlat(((root % 12) + 12) % 12, quality));
}

function keyFlat(key) {
  const k = Chords.parse(key);
  return k ? Chords.keyPrefersFlat(k.root, k.quality === 'm' ? 'm' : '') : false;
}

// A chord moved by `semitones`, its slash bass with it: each part goes through `Chords`, so the
// bass is kept whether or not the vocabulary reads slash chords whole.
export function moveChord(chord, semitones, flat) {
  const [head, bass] = String(chord).split('/');
  const moved = Chords.transpose(head, Number(semitones) || 0, flat);
  if (moved === NO_CHORD || bass === undefined) return moved;
  const b = Chords.transpose(bass, Number(semitones) || 0, flat);
  return b === NO_CHORD ? moved : `${moved}/${b}`;
}

// One stored chord as the chart shows it: moved into the played key, then named in the chosen
// style. Letter names stay symbols here; the page turns them into its language's names.
export function chartChordName(chord, { transpose = 0, key = '', style = 'letters' } = {}) {
  if (chord == null || chord === '' || chord === NO_CHORD) return NO_CHORD;
  const moved = moveChord(chord, transpose, keyFlat(key));
  if (moved === NO_CHORD) return NO_CHORD;
  return chordNumber(moved, key, normalizeStyle(style));
}

export function songChart(song, { transpose = 0, style = 'letters' } = {}) {
  const key = playedKey(song?.key, transpose);
  const opts = { transpose, key, style: normalizeStyle(style) };
  const bars = songBars(song);
  const sections = songSections(song, bars);
  // A song has a handful of distinct chords over hundreds of beats: each is named once.
  const names = new Map();
  const nameOf = (c) => {
    let n = names.get(c);
    if (n === undefined) {
      n = chartChordName(c, opts);
      names.set(c, n);
    }
    return n;
  };
  const cellsOf = (bar) => bar.chords.map((c, i) => {
    const name = nameOf(c);
    return i === 0 || name !== nameOf(bar.chords[i - 1]) ? name : '.';
  });
  const group = (label, name, from, to) => ({
    label, name,
    bars: bars.slice(from, to).map((b) => ({ start: b.start, end: b.end, cells: cellsOf(b), pickup: !!b.pickup })),
  });
  const groups = [];
  let at = 0;
  for (const s of sections) {
    if (s.startBar > at) groups.push(group(null, null, at, s.startBar));
    groups.push(group(s.label, s.name, s.startBar, s.endBar));
    at = s.endBar;
  }
  if (at < bars.length) groups.push(group(null, null, at, bars.length));
  return {
    title: String(song?.title ?? ''),
    artist: String(song?.artist ?? ''),
    key,
    tempo: Number.isFinite(song?.bpm) && song.bpm > 0 ? Math.round(song.bpm) : null,
    time: `${beatsPerBarOf(song)}/${/^\s*\d+\s*\/\s*(\d+)\s*$/.exec(song?.timeSignature ?? song?.timeSig ?? '')?.[1] ?? 4}`,
    style: opts.style,
    groups,
  };
}
