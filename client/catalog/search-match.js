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

// The lower-case text each song is searched by, kept per song record: the catalogue is
// replaced whole on refresh, so old records and their texts go together.
const wideText = new WeakMap();
const fullText = new WeakMap();

function haystack(song, withCategory) {
  const cache = withCategory ? fullText : wideText;
  let text = cache.get(song);
  if (text === undefined) {
    text = `${song.title ?? ''} ${song.artist ?? ''}${withCategory ? ` ${song.category ?? ''}` : ''}`.toLowerCase();
    cache.set(song, text);
  }
  return text;
}

// Songs whose title and artist (and category, `withCategory`) contain the text, in catalogue
// order, at most `limit` of them.
export function matchSongs(songs, text, { withCategory = false, limit = Infinity } = {}) {
  const needle = String(text ?? '').trim().toLowerCase();
  const out = [];
  if (!needle || !Array.isArray(songs)) return out;
  for (const song of songs) {
    if (!song || typeof song !== 'object') continue;
    if (haystack(song, withCategory).includes(needle)) {
      out.push(song);
      if (out.length >= limit) break;
    }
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
