// What a search text finds: catalogue songs by their words, and links of the video and music
// services recognised with the video's id when there is one. Pure functions, shared by the
// suggestions and both layouts of the search page.

// The hosts a pasted link is recognised by. Only the video service's links carry an id we
// can import; the streaming services' links lead to an upload or a request instead.
export const LINK_HOSTS = Object.freeze({
  video: 'youtube.com',
  videoShort: 'youtu.be',
  streaming: 'spotify.com',
  // Recognised by the wide search page only.
  secondStreaming: 'deezer.com',
});

const ID_RUN = '([A-Za-z0-9_-]{6,15})(?![A-Za-z0-9_-])';
const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const VIDEO_PATHS = new RegExp(`${escapeRe(LINK_HOSTS.video)}/(?:watch\\?v=|embed/|shorts/|v/)${ID_RUN}`, 'i');
const SHORT_PATH = new RegExp(`${escapeRe(LINK_HOSTS.videoShort)}/${ID_RUN}`, 'i');

// Whether the text contains a recognised link host; `wide` adds the second streaming service.
export function isLink(text, { wide = false } = {}) {
  const lower = String(text ?? '').toLowerCase();
  const hosts = [LINK_HOSTS.video, LINK_HOSTS.videoShort, LINK_HOSTS.streaming];
  if (wide) hosts.push(LINK_HOSTS.secondStreaming);
  return hosts.some((host) => lower.includes(host));
}

// The video id a link carries, or null. A run longer than 15 characters is not an id: cutting
// it short would name some other video.
export function videoIdOf(text) {
  const t = String(text ?? '');
  const m = VIDEO_PATHS.exec(t) ?? SHORT_PATH.exec(t);
  return m ? m[1] : null;
}

// Searching folds case and accents ("gràce" finds "Grace") and forgives one slip in a word of
// five letters or more ("faithfull" finds "Faithful").
export function fold(text) {
  return String(text ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

const FORGIVING_LENGTH = 5;

// Whether a and b differ by at most one inserted, deleted or replaced letter, or two
// neighbours swapped. Linear: it walks both words once.
export function withinOneEdit(a, b) {
  if (a === b) return true;
  const la = a.length;
  const lb = b.length;
  if (Math.abs(la - lb) > 1) return false;
  let i = 0;
  while (i < la && i < lb && a[i] === b[i]) i++;
  if (la === lb) {
    if (a.slice(i + 1) === b.slice(i + 1)) return true;
    return a[i] === b[i + 1] && a[i + 1] === b[i] && a.slice(i + 2) === b.slice(i + 2);
  }
  return la > lb ? a.slice(i + 1) === b.slice(i) : a.slice(i) === b.slice(i + 1);
}

// A typed word against a word of the song: the whole word, or its beginning while the user is
// still typing ("faithfl" on the way to "faithful").
function closeTo(typed, word) {
  if (withinOneEdit(typed, word)) return true;
  if (word.length <= typed.length) return false;
  return withinOneEdit(typed, word.slice(0, typed.length)) || withinOneEdit(typed, word.slice(0, typed.length + 1));
}

// The folded text each song is searched by, and its words, kept per song record: the
// catalogue is replaced whole on refresh, so old records and their texts go together.
const wideText = new WeakMap();
const fullText = new WeakMap();

function haystack(song, withCategory) {
  const cache = withCategory ? fullText : wideText;
  let entry = cache.get(song);
  if (entry === undefined) {
    const text = fold(`${song.title ?? ''} ${song.artist ?? ''}${withCategory ? ` ${song.category ?? ''}` : ''}`);
    entry = { text, words: null };
    cache.set(song, entry);
  }
  return entry;
}

const wordsOf = (entry) => (entry.words ??= entry.text.split(/[^\p{L}\p{N}]+/u).filter(Boolean));

// Songs whose title and artist (and category, `withCategory`) hold the text: first those that
// hold it as typed, then those that hold each of its words, allowing one slip in long words.
// Catalogue order within each, at most `limit` in all; `loose` false keeps only the first.
export function matchSongs(songs, text, { withCategory = false, limit = Infinity, loose: allowLoose = true } = {}) {
  const needle = fold(text).trim();
  const out = [];
  if (!needle || !Array.isArray(songs)) return out;
  // Single letters left over from punctuation ("D#", "rock & roll") would match nearly anything.
  const words = needle.split(/[^\p{L}\p{N}]+/u).filter((w) => w.length > 1);
  const loose = [];
  for (const song of songs) {
    if (!song || typeof song !== 'object') continue;
    const entry = haystack(song, withCategory);
    if (entry.text.includes(needle)) {
      out.push(song);
      if (out.length >= limit) return out;
    } else if (allowLoose && words.length && loose.length < limit) {
      let all = true;
      for (const w of words) {
        if (entry.text.includes(w)) continue;
        if (w.length < FORGIVING_LENGTH || !wordsOf(entry).some((h) => closeTo(w, h))) {
          all = false;
          break;
        }
      }
      if (all) loose.push(song);
    }
  }
  for (const song of loose) {
    if (out.length >= limit) break;
    out.push(song);
  }
  return out;
}

// Matching songs counted per artist, artists in order of first appearance.
export function artistCounts(songs) {
  const counts = new Map();
  for (const song of songs) {
    const name = String(song.artist ?? '').trim();
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return [...counts].map(([name, count]) => ({ name, count }));
}

// The catalogue song made from the video with this id, if any.
export function songOfVideo(songs, videoId) {
  if (!videoId || !Array.isArray(songs)) return null;
  return songs.find((s) => s?.youtubeId === videoId) ?? null;
}
