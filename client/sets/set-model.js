// The pure side of sets: entries as the page edits them, the keys a chip row offers, moving
// through a set on stage (removed songs skipped), and the addresses of a set's pages.
import { Chords } from '../theory/chords.js';
import { playedKey } from '../charts/chart.js';

export const TRANSPOSE_LIMIT = 11;
export const NOTE_MAX = 500;

export function entriesOf(set) {
  const list = Array.isArray(set?.entries) ? set.entries : [];
  return list.map((e) => ({
    songId: String(e.songId),
    transpose: Number.isInteger(e.transpose) ? Math.max(-TRANSPOSE_LIMIT, Math.min(TRANSPOSE_LIMIT, e.transpose)) : 0,
    note: typeof e.note === 'string' ? e.note : '',
    song: e.song ?? null,
  }));
}

// What the service takes back: the whole order at once.
export const entriesBody = (entries) => entries.map(({ songId, transpose, note }) => ({ songId, transpose, note }));

export function moveEntry(entries, from, to) {
  if (from === to || from < 0 || to < 0 || from >= entries.length || to >= entries.length) return entries;
  const out = [...entries];
  const [e] = out.splice(from, 1);
  out.splice(to, 0, e);
  return out;
}

// The key chips of an entry: one per transposition, named by the key it lands in. With a capo
// the chip also names the shapes played (the key sounds at the chip, the hands play capo lower).
export function keyChoices(songKey, capo = 0) {
  const k = Chords.parse(songKey);
  if (!k) return [];
  const out = [];
  for (let t = -5; t <= 6; t++) {
    const key = playedKey(songKey, t);
    out.push({ transpose: t, key, shapes: capo > 0 ? playedKey(songKey, t - capo) : null });
  }
  return out;
}

// Stage mode plays the entries that still have a song; positions count those only.
export function playable(entries) {
  return entries.map((e, i) => ({ ...e, index: i })).filter((e) => e.song);
}

export const setHref = (id) => `/set/${encodeURIComponent(String(id))}`;
export const stageHref = (id, index = 0) => `/set/${encodeURIComponent(String(id))}/stage/${index}`;
export const sharedHref = (token) => `/shared/${encodeURIComponent(String(token))}`;

// "Sunday 20 December 2026, 09:30" in the interface's language; the stored text is a date with
// an optional local time, and is read as such (no shift through a time zone it does not name).
export function serviceLabel(serviceAt, lang = 'en') {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?/.exec(serviceAt ?? '');
  if (!m) return '';
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4] ?? 0), Number(m[5] ?? 0));
  const locale = lang === 'fr' ? 'fr-FR' : 'en-GB';
  const day = date.toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  return m[4] ? `${day}, ${m[4]}:${m[5]}` : day;
}

// The stage keys: foot pedals send page keys or arrows, some send Space or Enter. Space is
// play/pause here (the one action a player needs without looking); Enter moves on like a pedal.
export function stageAction(key) {
  switch (key) {
    case 'PageDown': case 'ArrowRight': case 'ArrowDown': case 'Enter': return 'next';
    case 'PageUp': case 'ArrowLeft': case 'ArrowUp': case 'Backspace': return 'previous';
    case ' ': case 'Spacebar': case 'MediaPlayPause': return 'toggle';
    case '?': case 'h': case 'H': case 'F1': return 'help';
    case 'Escape': return 'leave';
    default: return null;
  }
}
