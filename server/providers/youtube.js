// The video platform's public data API: searching videos and reading one video's
// details, and turning a video into a catalogue song. Every call to the platform goes
// through here, with its own deadline, a cap on the answer's size, and the platform's
// errors turned into texts an administrator can act on.
import { cleanPlainText } from '../lib/plain-text.js';
import { HttpError } from '../lib/errors.js';
import * as songs from '../data/songs.js';

export const DEFAULT_YOUTUBE_BASE = 'https://www.googleapis.com/youtube/v3';
export const DEFAULT_YOUTUBE_TIMEOUT_MS = 10_000;

// The platform's own ids are 11 characters; links the interface recognises may carry
// 6 to 15, so that is what we accept and pass on.
export const VIDEO_ID = /^[A-Za-z0-9_-]{6,15}$/;

const SEARCH_RESULTS = 12;
const MAX_ANSWER_BYTES = 2 * 1024 * 1024;
const TEXT_LIMIT = 200;

// A failure of the platform, as the caller of our service should see it.
export class YouTubeError extends HttpError {}

// Where and with which key to reach the platform, or null when this instance has no
// access. The one place that knows where the key comes from; `app` is the service with
// its config and youtubeKey.
export async function youtubeAccess(app) {
  const { base, timeoutMs } = app.config.youtube ?? {};
  // A key saved from the administration panel wins over the environment's.
  const key = (await app.youtubeKey.current())?.key;
  if (!key) return null;
  return {
    key,
    base: (base || DEFAULT_YOUTUBE_BASE).replace(/\/+$/, ''),
    timeoutMs: timeoutMs || DEFAULT_YOUTUBE_TIMEOUT_MS,
  };
}

// "PT1H2M3S" → 3723. Live streams and premieres answer "P0D": no length yet.
export function parseIsoDuration(text) {
  const m = /^P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?$/.exec(String(text ?? ''));
  if (!m) return 0;
  const [, d = 0, h = 0, min = 0, s = 0] = m;
  return Math.round(Number(d) * 86400 + Number(h) * 3600 + Number(min) * 60 + Number(s));
}

// Channels that only carry a label's releases are named "<Artist> - Topic".
export function artistFromChannel(channel) {
  return String(channel ?? '').replace(/\s+-\s+Topic$/i, '').trim();
}

// The platform's texts become titles and artist names: the names' rule applies to them.
const clip = (text) => cleanPlainText(text).slice(0, TEXT_LIMIT);

// The largest preview the platform offers among the usual sizes; only https addresses,
// since the interface puts them straight into image elements.
function pickThumbnail(thumbnails) {
  for (const size of ['high', 'medium', 'default']) {
    const url = thumbnails?.[size]?.url;
    if (typeof url === 'string' && /^https:\/\/[^\s"'<>]+$/.test(url)) return url;
  }
  return null;
}

async function readCapped(res) {
  const reader = res.body?.getReader();
  if (!reader) return '';
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MAX_ANSWER_BYTES) {
      await reader.cancel().catch(() => {});
      throw new YouTubeError(502, 'YouTube sent an answer too large to read.');
    }
    chunks.push(value);
  }
  return Buffer.concat(chunks).toString('utf8');
}

function platformError(status, body) {
  const err = body?.error;
  const reasons = new Set((Array.isArray(err?.errors) ? err.errors : []).map((e) => e?.reason));
  if (['quotaExceeded', 'dailyLimitExceeded', 'rateLimitExceeded', 'userRateLimitExceeded'].some((r) => reasons.has(r))) {
    return new YouTubeError(503, 'The YouTube quota for today is used up. Searches and imports work again once it resets (midnight Pacific time).');
  }
  if (reasons.has('keyInvalid') || reasons.has('keyExpired') || /API key/i.test(String(err?.message ?? ''))) {
    return new YouTubeError(502, 'YouTube refused the key this server uses. An administrator needs to enter a valid key.');
  }
  if (status === 403) {
    return new YouTubeError(502, 'YouTube refused the request: the key this server uses is not allowed to search videos.');
  }
  return new YouTubeError(502, `YouTube answered with an error (status ${status}). Try again later.`);
}

// One GET to the platform; the answer's JSON, or a YouTubeError.
async function callPlatform(access, resource, params, signal) {
  const url = new URL(`${access.base}/${resource}`);
  for (const [k, v] of Object.entries(params)) url.searchParams.set(k, String(v));
  url.searchParams.set('key', access.key);
  let res;
  let text;
  try {
    res = await fetch(url, { headers: { Accept: 'application/json' }, signal, redirect: 'error' });
    text = await readCapped(res);
  } catch (err) {
    if (err instanceof YouTubeError) throw err;
    if (signal.aborted) throw new YouTubeError(504, 'YouTube did not answer in time. Try again in a moment.');
    // The error may name the address, which carries the key: never pass it on.
    throw new YouTubeError(502, 'YouTube could not be reached. Check the connection and try again.');
  }
  let body;
  try {
    body = text.trim() === '' ? undefined : JSON.parse(text);
  } catch {
    body = undefined;
  }
  if (!res.ok) throw platformError(res.status, body);
  if (!body || typeof body !== 'object' || (body.items !== undefined && !Array.isArray(body.items))) {
    throw new YouTubeError(502, 'YouTube sent an answer that could not be read.');
  }
  return body;
}

function toResult(video) {
  const snippet = video?.snippet ?? {};
  const views = Number(video?.statistics?.viewCount);
  const result = {
    videoId: String(video.id),
    title: clip(snippet.title),
    channel: clip(snippet.channelTitle),
    duration: parseIsoDuration(video?.contentDetails?.duration),
  };
  if (Number.isFinite(views) && views >= 0) result.views = views;
  const thumbnail = pickThumbnail(snippet.thumbnails);
  if (thumbnail) result.thumbnail = thumbnail;
  return result;
}

// Details (title, channel, length, views, preview) of the given ids, in their order;
// ids the platform does not know (removed, private) are left out.
async function videoDetails(access, ids, signal) {
  if (!ids.length) return [];
  const body = await callPlatform(access, 'videos', { part: 'snippet,contentDetails,statistics', id: ids.join(','), maxResults: ids.length }, signal);
  const byId = new Map();
  for (const v of body.items ?? []) {
    if (v && typeof v.id === 'string' && VIDEO_ID.test(v.id)) byId.set(v.id, toResult(v));
  }
  return ids.map((id) => byId.get(id)).filter(Boolean);
}

// Video results for a search text. The search answer lacks lengths and view counts,
// so the found ids are looked up once more. A text that is itself a video id (the
// interface searches for one when a video row is chosen) puts that video first.
// Without `permissive`, only the platform's music category is searched; `lang` (a
// language code) favours results in that language.
export async function searchVideos(access, text, { permissive = false, lang = '' } = {}) {
  const signal = AbortSignal.timeout(access.timeoutMs);
  const params = { part: 'snippet', type: 'video', maxResults: SEARCH_RESULTS, q: text, safeSearch: 'moderate' };
  if (!permissive) params.videoCategoryId = '10';
  if (lang) params.relevanceLanguage = lang;
  const body = await callPlatform(access, 'search', params, signal);
  const ids = [];
  if (/^[A-Za-z0-9_-]{11}$/.test(text)) ids.push(text);
  for (const item of body.items ?? []) {
    const id = item?.id?.videoId;
    if (typeof id === 'string' && VIDEO_ID.test(id) && !ids.includes(id)) ids.push(id);
  }
  return videoDetails(access, ids.slice(0, SEARCH_RESULTS), signal);
}

// The catalogue song for a video: the one already imported, or a new one made from the
// video's details, without chords (they come later from the in-app capture).
// Answers { row, created }. Without access (null) only an existing song can answer.
export async function importVideo(db, access, videoId, { createdBy = null } = {}) {
  const found = await songs.byVideo(db, videoId);
  if (found) return { row: found, created: false };
  if (!access) throw new YouTubeError(503, 'YouTube import is not set up on this server.');

  const [video] = await videoDetails(access, [videoId], AbortSignal.timeout(access.timeoutMs));
  if (!video) throw new YouTubeError(404, 'This video was not found on YouTube (it may be private or removed).');

  return songs.createFromVideo(db, videoId, {
    title: video.title || videoId,
    artist: artistFromChannel(video.channel),
    thumbnail: video.thumbnail ?? null,
    duration: video.duration || null,
    createdBy,
  });
}
