// Song rows as the interface reads them.
//
// The catalogue list is fetched whole and refreshed every minute, so its records stay
// small: instead of one chord per beat they carry `nBeats` and, as `chords`, the
// song's distinct chord symbols in order of first appearance. Everything the
// catalogue pages derive from a list record (distinct chords, difficulty, whether a
// MIDI file exists) comes out the same; the full record has the per-beat chords.
import { NO_CHORD } from './chords.js';

export const LIST_COLUMNS = `id, title, artist, key, bpm, duration, category, album, year, thumbnail,
  youtube_id, demo, audio_file, chord_set, changes, n_beats, has_chords, plays, created_at`;

// The chords a song moves through, as one text ("Am F C G Am F C G Em"): a beat's repeat is no
// change, silence is skipped, and a loop played over and over is kept twice, which still holds
// every run of chords that crosses from one round into the next. Long songs are cut at
// CHANGES_LIMIT changes, so the list stays small enough to search on every keystroke.
export const CHANGES_LIMIT = 64;
const LOOP_LONGEST = 8;
export function chordChanges(chords) {
  const seq = [];
  for (const c of chords ?? []) {
    if (!c || c === NO_CHORD) continue;
    if (seq[seq.length - 1] !== c) seq.push(c);
  }
  const out = [];
  let i = 0;
  while (i < seq.length && out.length < CHANGES_LIMIT) {
    let skipped = false;
    for (let k = 2; k <= LOOP_LONGEST && !skipped; k++) {
      let rounds = 1;
      while (i + (rounds + 1) * k <= seq.length && sameRun(seq, i, i + rounds * k, k)) rounds++;
      if (rounds > 2) {
        for (let j = 0; j < 2 * k; j++) out.push(seq[i + j]);
        i += rounds * k;
        skipped = true;
      }
    }
    if (!skipped) out.push(seq[i++]);
  }
  return out.slice(0, CHANGES_LIMIT).join(' ');
}

function sameRun(seq, a, b, k) {
  for (let j = 0; j < k; j++) if (seq[a + j] !== seq[b + j]) return false;
  return true;
}

export function distinctChords(chords) {
  const seen = new Set();
  for (const c of chords) if (c !== NO_CHORD) seen.add(c);
  return [...seen];
}

function common(row) {
  const r = {
    id: row.id,
    title: row.title,
    artist: row.artist,
  };
  if (row.key) r.key = row.key;
  if (row.bpm !== null) r.bpm = row.bpm;
  if (row.duration !== null) r.duration = row.duration;
  if (row.category) r.category = row.category;
  if (row.album) r.album = row.album;
  if (row.year) r.year = row.year;
  if (row.thumbnail) r.thumbnail = row.thumbnail;
  if (row.youtube_id) r.youtubeId = row.youtube_id;
  r.nBeats = row.n_beats;
  r.hasChords = row.has_chords === 1;
  r.demo = row.demo === 1;
  r.plays = row.plays;
  r.createdAt = row.created_at;
  if (row.audio_file) r.audioUrl = `/audio/${row.audio_file}`;
  return r;
}

export function toListRecord(row) {
  const r = common(row);
  r.chords = JSON.parse(row.chord_set);
  if (row.changes) r.changes = row.changes;
  return r;
}

// Runs of equal chords as {t, c}: the changes the large chord card follows.
export function chordSpans(beats, chords) {
  const spans = [];
  for (let i = 0; i < chords.length; i++) {
    if (i === 0 || chords[i] !== chords[i - 1]) spans.push({ t: beats[i], c: chords[i] });
  }
  return spans;
}

// Section letters (A … Z, AA …) to the names given to them, as stored; anything else in the
// column is left out rather than failing the song.
export function readSectionNames(text) {
  let parsed = null;
  try {
    parsed = JSON.parse(text ?? '{}');
  } catch {
    return {};
  }
  const out = {};
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return out;
  for (const [k, v] of Object.entries(parsed)) if (/^[A-Z]{1,2}$/.test(k) && typeof v === 'string') out[k] = v;
  return out;
}

// Stored alternatives as the interface reads them; an unreadable column reads as none.
export function readAlternatives(text) {
  try {
    const parsed = JSON.parse(text ?? '[]');
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

export function toFullRecord(row) {
  const r = common(row);
  const beats = JSON.parse(row.beats);
  const chords = JSON.parse(row.chords);
  r.beats = beats;
  r.chords = chords;
  r.chordSpans = chordSpans(beats, chords);
  r.timeSig = row.time_sig;
  r.timeSignature = row.time_sig;
  r.downbeat = Number(row.downbeat ?? 0);
  r.alternatives = readAlternatives(row.alternatives);
  if (row.vocabulary) r.vocabulary = row.vocabulary;
  if (row.analyzed_at != null) r.analyzedAt = Number(row.analyzed_at);
  r.sectionNames = readSectionNames(row.section_names);
  r.updatedAt = row.updated_at;
  return r;
}
