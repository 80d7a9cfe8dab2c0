// What every way of adding a song shares: the title a file name suggests, the analysis record
// the service stores, the upload form, and the short lines that report each file's outcome.
import { apiRequest } from '../frame/api.js';
import { byLang, categoryLabel } from '../frame/lang.js';
import { escapeHtml } from '../frame/ui.js';
import { NO_CHORD } from '../../engine/js/chords.js';

export { NO_CHORD };
export const DEFAULT_CATEGORY = 'Praise & Worship';
export const UNTITLED = 'Untitled';
export const UNKNOWN_ARTIST = 'Unknown artist';
export const STATUS_LIMIT = 40;

// "My_Song--live.mp3" reads "My Song live": the last extension goes, every run of
// underscores and hyphens becomes one space.
export function defaultTitle(fileName) {
  return String(fileName ?? '')
    .replace(/\.[^.]*$/, '')
    .replace(/[_-]+/g, ' ')
    .trim();
}

// The chord line of the review: consecutive repeats collapse, "N.C." stays where it falls.
export function collapseChords(chords) {
  const out = [];
  for (const chord of chords ?? []) {
    if (out.length === 0 || out[out.length - 1] !== chord) out.push(chord);
  }
  return out;
}

const roundMs = (t) => Math.round(t * 1000) / 1000;

// The record the service stores, keys in this order. Beat times are rounded to the
// millisecond again so the text sent never carries float noise such as 0.23200000000000001.
export function analysisRecord(result) {
  const record = {
    bpm: result.bpm,
    key: result.key,
    duration: result.duration,
    beats: Array.from(result.beats ?? [], roundMs),
    chords: Array.from(result.chords ?? []),
  };
  // The meter, the first downbeat, the editor's other readings and the vocabulary travel with
  // the chords when the analysis found them; an older record without them stays as it was.
  if (result.timeSignature != null) record.timeSignature = result.timeSignature;
  if (Number.isInteger(result.downbeat)) record.downbeat = result.downbeat;
  if (Array.isArray(result.alternatives)) record.alternatives = result.alternatives;
  if (result.vocabulary) record.vocabulary = result.vocabulary;
  return record;
}

// The upload: one multipart form whose fields the service reads in this order.
export function songForm(file, { title, artist, category, analysis }) {
  const form = new FormData();
  form.append('audio', file);
  form.append('title', String(title ?? '').trim() || UNTITLED);
  form.append('artist', String(artist ?? '').trim() || UNKNOWN_ARTIST);
  form.append('category', category ?? DEFAULT_CATEGORY);
  form.append('analysis', JSON.stringify(analysisRecord(analysis)));
  return form;
}

// POST /api/songs; resolves to the new song's record. The browser writes the multipart
// content type with its boundary, so no content type is set here.
export function saveSong(file, fields) {
  return apiRequest('/api/songs', { method: 'POST', body: songForm(file, fields) });
}

// The service's limit on one recording, as its metadata names it; the service's default when
// the metadata does not say.
export const DEFAULT_UPLOAD_LIMIT = 50 * 1024 * 1024;
export function uploadLimit(meta) {
  const n = Number(meta?.uploadLimitBytes);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_UPLOAD_LIMIT;
}

const megabytes = (bytes) => `${Math.round(bytes / 1048576)} MB`;

// Why a file cannot be added, before anything is decoded: a recording over the service's
// limit would be analysed in full only to be refused at Save. Null when it fits.
export function sizeProblem(file, limit) {
  if (!(Number(file?.size) > limit)) return null;
  return `${file.name} (${megabytes(file.size)}) — ${byLang(
    `larger than the ${megabytes(limit)} limit: convert it to MP3, FLAC or Ogg`,
    `dépasse la limite de ${megabytes(limit)} : convertissez-le en MP3, FLAC ou Ogg`,
  )}`;
}

// The categories a form offers: the metadata's list when it has one (possibly empty),
// otherwise the default category alone.
export function categoryChoices(meta) {
  return Array.isArray(meta?.categories) ? meta.categories.map(String) : [DEFAULT_CATEGORY];
}

// The options of a category select: each one's text is its value, the default preselected.
export function categoryOptions(categories) {
  return categories
    .map((c) => `<option value="${escapeHtml(c)}"${c === DEFAULT_CATEGORY ? ' selected' : ''}>${escapeHtml(categoryLabel(c))}</option>`)
    .join('');
}

function cut(text, limit = STATUS_LIMIT) {
  const chars = Array.from(String(text));
  return chars.length > limit ? chars.slice(0, limit).join('') : chars.join('');
}

export function successStatus(result) {
  return `✓ ${result.key} · ${Math.round(result.bpm)} BPM`;
}

// The reason a file failed, cut so that one status badge stays on one line.
export function failureStatus(err) {
  const message = typeof err?.message === 'string' && err.message ? err.message : 'failed';
  return `✗ ${cut(message)}`;
}
