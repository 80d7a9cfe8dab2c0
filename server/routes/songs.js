// The catalogue: list, full record, upload, changes, deletion, favourites, play
// counts and the MIDI download.
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';

import { newId } from '../lib/secrets.js';
import { AnalysisError, beatsPerBar, checkAnalysis, MAX_ALTERNATIVES, MAX_BEATS, TIME_SIGNATURE } from '../songs/analysis.js';
import { audioFileType } from '../songs/audio-type.js';
import { isChordSymbol, isKeySymbol } from '../songs/chords.js';
import { buildMidi, buildSteadyMidi } from '../songs/midi.js';
import { readSectionNames, toFullRecord } from '../songs/record.js';
import { songFullSchema, songListSchema } from '../songs/schemas.js';
import { badRequest, errorSchema, HttpError, notFound } from '../lib/errors.js';
import { ANALYSIS_BODY_LIMIT, sizeText } from '../lib/limits.js';
import { plainTextError } from '../lib/plain-text.js';
import { ADMINS, MEMBERS, requireAdmin, requireUser } from '../lib/access.js';
import * as categories from '../data/categories.js';
import * as songs from '../data/songs.js';

const idParams = {
  type: 'object',
  required: ['id'],
  properties: { id: { type: 'string', minLength: 1, maxLength: 64 } },
};

const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 410: errorSchema, 413: errorSchema, 415: errorSchema };

const analysisSchema = {
  type: 'object',
  required: ['beats', 'chords'],
  properties: {
    bpm: { type: ['number', 'null'] },
    key: { type: ['string', 'null'], maxLength: 8 },
    duration: { type: ['number', 'null'] },
    beats: { type: 'array', items: { type: 'number' } },
    chords: { type: 'array', items: { type: ['string', 'null'], maxLength: 16 } },
    // The engine's beats per bar, or a written meter.
    timeSignature: { anyOf: [{ type: 'integer' }, { type: 'string', maxLength: 8 }, { type: 'null' }] },
    downbeat: { type: ['integer', 'null'], minimum: 0 },
    vocabulary: { type: ['string', 'null'], maxLength: 16 },
    noMusic: { type: 'boolean' },
    alternatives: {
      type: 'array',
      maxItems: MAX_BEATS,
      items: {
        type: 'array',
        maxItems: MAX_ALTERNATIVES,
        items: {
          type: 'object',
          required: ['label', 'score'],
          properties: { label: { type: 'string', maxLength: 16 }, score: { type: 'number' } },
        },
      },
    },
  },
};

const text = (max) => ({ type: 'string', maxLength: max, plainText: 'line' });

// A member's repeated play of one song within this time counts once.
const PLAY_REPEAT_MS = 10 * 60 * 1000;
const PLAYS_PER_HOUR = 120;

const rm = (file) => fs.promises.rm(file, { force: true }).catch(() => {});

// Room in an upload's body beside the recording: title, artist, category and the analysis.
const FORM_FIELDS_ALLOWANCE = ANALYSIS_BODY_LIMIT + 64 * 1024;
const uploadTooLarge = (limit) => `The recording is larger than the ${sizeText(limit)} limit: convert it to MP3, FLAC or Ogg.`;

// Details corrected by hand follow the rules an upload's analysis follows: a key such as "G" or
// "Em", a tempo between 0 and 1000 (kept to a tenth), a time signature "beats/unit", and the
// first downbeat as a beat within the first bar.
export function checkDetails(body, row = null) {
  const out = {};
  if (body.key !== undefined) {
    if (!isKeySymbol(body.key)) throw badRequest('The key must be a key name such as "G" or "Em".');
    out.key = body.key;
  }
  if (body.bpm !== undefined) {
    if (!Number.isFinite(body.bpm) || body.bpm <= 0 || body.bpm > 1000) throw badRequest('The tempo must be a number of beats per minute between 0 and 1000.');
    out.bpm = Math.round(body.bpm * 10) / 10;
  }
  if (body.timeSignature !== undefined) {
    if (!TIME_SIGNATURE.test(body.timeSignature)) throw badRequest('The time signature must read like "3/4" or "6/8".');
    out.timeSignature = body.timeSignature;
  }
  // Without the stored song (`row`), only what the body itself shows is checked.
  const meter = out.timeSignature ?? row?.time_sig;
  const bar = meter ? beatsPerBar(meter) : 16;
  if (body.downbeat !== undefined) {
    if (!Number.isInteger(body.downbeat) || body.downbeat < 0 || body.downbeat >= bar) {
      throw badRequest(`The first downbeat must be a beat of the first bar, from 0 to ${bar - 1}.`);
    }
    out.downbeat = body.downbeat;
  } else if (out.timeSignature && row && Number(row.downbeat) >= bar) {
    // A shorter bar: the same first downbeat, counted within it.
    out.downbeat = Number(row.downbeat) % bar;
  }
  return out;
}

export function songRoutes(app) {
  const { db, catalog, audioDir, config } = app;

  const mustGet = async (id) => {
    const row = await songs.get(db, id);
    if (!row) throw notFound('Song not found.');
    return row;
  };

  const checkCategory = async (name) => {
    const trimmed = (name ?? '').trim();
    if (trimmed && !(await categories.exists(db, trimmed))) throw badRequest(`Unknown category "${trimmed}".`);
    return trimmed || null;
  };

  app.get('/api/songs', {
    schema: { response: { 200: { type: 'array', items: songListSchema }, 403: errorSchema } },
  }, async (request, reply) => {
    const entry = await catalog.current();
    reply.header('ETag', entry.etag);
    reply.header('Cache-Control', 'no-cache');
    reply.header('Vary', 'Accept-Encoding, Cookie');
    const known = request.headers['if-none-match'];
    if (known && (known.trim() === '*' || known.split(',').some((tag) => tag.trim().replace(/^W\//, '') === entry.etag))) {
      return reply.code(304).send();
    }
    reply.type('application/json; charset=utf-8');
    const accepts = request.headers['accept-encoding'] || '';
    const encoding = /\bbr\b/.test(accepts) ? 'br' : /\bgzip\b/.test(accepts) ? 'gzip' : null;
    if (!encoding) return reply.send(entry.json);
    reply.header('Content-Encoding', encoding);
    return reply.send(catalog.encoded(entry, encoding));
  });

  app.get('/api/songs/:id', {
    schema: { params: idParams, response: { 200: songFullSchema, ...errors } },
  }, async (request) => toFullRecord(await mustGet(request.params.id)));

  app.post('/api/songs', {
    config: ADMINS,
    schema: { response: { 201: songFullSchema, ...errors } },
  }, async (request, reply) => {
    const admin = requireAdmin(request);
    // A body that announces more than the recording's limit and the form's other fields could
    // hold is refused before any of it is read or written to disk.
    const announced = Number(request.headers['content-length']);
    if (Number.isFinite(announced) && announced > config.uploadLimitBytes + FORM_FIELDS_ALLOWANCE) {
      reply.header('Connection', 'close');
      throw new HttpError(413, uploadTooLarge(config.uploadLimitBytes));
    }
    if (!request.isMultipart()) throw new HttpError(415, 'Send the song as multipart form data.');
    if (!/;\s*boundary=("[^"]+"|[^;\s]+)/i.test(request.headers['content-type'])) {
      throw badRequest('The upload is not valid form data (its boundary is missing).');
    }

    const id = newId();
    const tmp = path.join(audioDir, `.upload-${id}.tmp`);
    const fields = {};
    let ext = null;
    let saved = null;
    try {
      for await (const part of request.parts()) {
        if (part.type === 'file') {
          if (part.fieldname !== 'audio' || ext !== null) {
            part.file.resume();
            throw badRequest('Send exactly one file, in the "audio" field.');
          }
          await pipeline(part.file, fs.createWriteStream(tmp, { flags: 'wx' }));
          if (part.file.truncated) {
            throw new HttpError(413, uploadTooLarge(config.uploadLimitBytes));
          }
          ext = await audioFileType(tmp);
          if (!ext) throw new HttpError(415, 'The file is not a recognised audio format.');
        } else {
          fields[part.fieldname] = String(part.value ?? '');
        }
      }
      if (ext === null) throw badRequest('The "audio" file is missing.');

      const title = (fields.title ?? '').trim() || 'Untitled';
      const artist = (fields.artist ?? '').trim() || 'Unknown artist';
      if (title.length > 200 || artist.length > 200) throw badRequest('Title and artist are limited to 200 characters.');
      const unreadable = plainTextError('The title', title) ?? plainTextError('The artist', artist);
      if (unreadable) throw badRequest(unreadable);
      const category = await checkCategory(fields.category);
      let analysis = null;
      if (fields.analysis !== undefined && fields.analysis.trim() !== '') {
        let parsed;
        try {
          parsed = JSON.parse(fields.analysis);
        } catch {
          throw badRequest('The analysis is not valid JSON.');
        }
        analysis = checkAnalysis(parsed);
      }

      // The file gets its served name before the row exists: a crash in between leaves
      // an unlisted file (swept at start-up), never a song whose audio is missing.
      const audioFile = `${id}.${ext}`;
      const final = path.join(audioDir, audioFile);
      await fs.promises.rename(tmp, final);
      try {
        saved = await songs.create(db, { id, title, artist, category, audioFile, createdBy: admin.id }, analysis);
      } catch (err) {
        await rm(final);
        throw err;
      }
    } catch (err) {
      await rm(tmp);
      if (err instanceof AnalysisError) throw badRequest(`Invalid analysis: ${err.message}`);
      throw err;
    }
    reply.code(201);
    return toFullRecord(saved);
  });

  app.patch('/api/songs/:id', {
    config: ADMINS,
    // A whole analysis of a long song is far larger than the service's other calls.
    bodyLimit: ANALYSIS_BODY_LIMIT,
    schema: {
      params: idParams,
      body: {
        type: 'object',
        additionalProperties: false,
        minProperties: 1,
        properties: {
          edit: {
            type: 'object',
            additionalProperties: false,
            required: ['from', 'to', 'label'],
            properties: {
              from: { type: 'integer', minimum: 0 },
              to: { type: 'integer', minimum: 0 },
              label: { type: 'string', maxLength: 12 },
            },
          },
          analysis: analysisSchema,
          category: text(80),
          album: text(200),
          year: text(20),
          title: text(200),
          artist: text(200),
          key: text(8),
          bpm: { type: 'number' },
          timeSignature: text(8),
          downbeat: { type: 'integer', minimum: 0, maximum: 15 },
          // Names of the song's sections by letter; an empty name takes a name away.
          sectionNames: {
            type: 'object',
            maxProperties: 52,
            propertyNames: { pattern: '^[A-Z]{1,2}$' },
            additionalProperties: { type: 'string', maxLength: 40, plainText: 'line' },
          },
        },
      },
      response: { 200: songFullSchema, ...errors },
    },
  }, async (request) => {
    const admin = requireAdmin(request);
    const { id } = request.params;
    const body = request.body;
    let analysis = null;
    if (body.analysis) {
      try {
        analysis = checkAnalysis(body.analysis);
      } catch (err) {
        if (err instanceof AnalysisError) throw badRequest(`Invalid analysis: ${err.message}`);
        throw err;
      }
    }
    const category = body.category !== undefined ? await checkCategory(body.category) : undefined;
    for (const field of ['title', 'artist']) {
      if (body[field] !== undefined && body[field].trim() === '') throw badRequest(`The ${field} cannot be empty.`);
    }
    if (body.edit && !isChordSymbol(body.edit.label)) throw badRequest(`"${body.edit.label}" is not a chord symbol.`);
    checkDetails(body);

    const updated = await songs.update(db, id, (row) => {
      const change = { analysis, fields: {} };
      if (body.edit) {
        const chords = analysis ? [...analysis.chords] : JSON.parse(row.chords);
        const { from, to, label } = body.edit;
        if (from > to || to >= chords.length) {
          throw badRequest(`Beats ${from}–${to} are outside the song's ${chords.length} beats.`);
        }
        chords.fill(label, from, to + 1);
        change.chords = chords;
      }
      if (category !== undefined) change.fields.category = category;
      if (body.sectionNames) {
        const names = readSectionNames(row.section_names);
        for (const [letter, name] of Object.entries(body.sectionNames)) {
          const clean = name.replace(/[\u0000-\u001f\u007f]/g, ' ').trim();
          if (clean) names[letter] = clean;
          else delete names[letter];
        }
        change.sectionNames = names;
      }
      for (const field of ['album', 'year', 'title', 'artist']) {
        if (body[field] !== undefined) change.fields[field] = body[field].trim() || null;
      }
      // Again with the stored song: the downbeat stands in the meter it will have.
      Object.assign(change.fields, checkDetails(body, row));
      return change;
    });
    if (!updated) throw notFound('Song not found.');
    // Which administrator changed what of a song, for the service's log (the values stay out).
    request.log.info({ admin: admin.id, song: id, changed: Object.keys(body) }, 'song changed by an administrator');
    return toFullRecord(updated);
  });

  // Deleting hides the song at once and removes it (its recording and the notifications that
  // lead to it too) only once the time to undo is over. The marks are in the database, so a
  // restart in between keeps the song hidden and still restorable until its time is up, and
  // any instance that starts removes what is overdue.
  const removalDelay = config.songRemovalDelayMs ?? 15_000;
  const removals = new Map();
  const purge = async (id) => {
    removals.delete(id);
    try {
      const row = await songs.purge(db, id, Date.now() - removalDelay);
      if (row?.audio_file) await rm(path.join(audioDir, row.audio_file));
    } catch (err) {
      app.log.error({ err, id }, 'removing a deleted song failed');
    }
  };
  const scheduleRemoval = (id, deletedAt) => {
    clearTimeout(removals.get(id));
    // A few milliseconds past the due time, so the removal's own check finds it due.
    const timer = setTimeout(() => purge(id), Math.max(0, deletedAt + removalDelay - Date.now()) + 5);
    timer.unref?.();
    removals.set(id, timer);
  };
  app.addHook('onReady', async () => {
    for (const { id, deletedAt } of await songs.hiddenSongs(db)) scheduleRemoval(id, deletedAt);
  });
  app.addHook('onClose', async () => {
    for (const timer of removals.values()) clearTimeout(timer);
    removals.clear();
  });

  const removalSchema = { type: 'object', properties: { ok: { type: 'boolean' }, undoUntil: { type: 'integer' } } };

  app.delete('/api/songs/:id', {
    config: ADMINS,
    schema: { params: idParams, response: { 200: removalSchema, ...errors } },
  }, async (request) => {
    requireAdmin(request);
    const now = Date.now();
    if (!(await songs.hide(db, request.params.id, now))) throw notFound('Song not found.');
    scheduleRemoval(request.params.id, now);
    return { ok: true, undoUntil: now + removalDelay };
  });

  app.post('/api/songs/:id/restore', {
    config: ADMINS,
    schema: { params: idParams, response: { 200: songFullSchema, ...errors } },
  }, async (request) => {
    requireAdmin(request);
    const { id } = request.params;
    if (!(await songs.unhide(db, id))) {
      // Already back (a second press of Undo), or gone for good.
      const row = await songs.get(db, id);
      if (row) return toFullRecord(row);
      throw new HttpError(410, 'This song can no longer be restored: it was removed for good.');
    }
    clearTimeout(removals.get(id));
    removals.delete(id);
    return toFullRecord(await mustGet(id));
  });

  app.post('/api/songs/:id/favorite', {
    config: MEMBERS,
    schema: { params: idParams, response: { 200: { type: 'object', properties: { favorite: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    const user = requireUser(request);
    const favorite = await songs.toggleFavorite(db, user.id, request.params.id);
    if (favorite === undefined) throw notFound('Song not found.');
    return { favorite };
  });

  // Plays count for members only, once per opening: the page calls this at the first
  // press of play. Reopening a song at once, or a member calling in a loop, counts no more.
  const playOnce = app.limiter({ name: 'play-once', limit: 1, windowMs: PLAY_REPEAT_MS });
  const playsPerMember = app.limiter({ name: 'plays', limit: PLAYS_PER_HOUR, windowMs: 3600 * 1000 });

  app.post('/api/songs/:id/play', {
    config: MEMBERS,
    schema: {
      params: idParams,
      response: { 200: { type: 'object', properties: { plays: { type: 'integer' }, counted: { type: 'boolean' } } }, ...errors },
    },
  }, async (request) => {
    const user = requireUser(request);
    const id = request.params.id;
    const current = await songs.playsOf(db, id);
    if (current === undefined) throw notFound('Song not found.');
    const once = `${user.id}|${id}`;
    if ((await playOnce.blocked(once)) || !(await playsPerMember.take(user.id))) return { plays: current, counted: false };
    await playOnce.take(once);
    const plays = await songs.countPlay(db, id);
    catalog.played();
    return { plays, counted: true };
  });

  // `mode` "steady": the song's tempo and metre on an even grid; otherwise the file follows the
  // recording's beats.
  const midiQuery = { type: 'object', properties: { mode: { type: 'string', enum: ['follow', 'steady'] } } };
  app.get('/api/songs/:id/midi', { schema: { params: idParams, querystring: midiQuery, response: errors } }, async (request, reply) => {
    const row = await mustGet(request.params.id);
    const beats = JSON.parse(row.beats);
    if (!beats.length) throw notFound('This song has no chords yet.');
    const metre = /^\s*(\d+)\s*\/\s*\d+\s*$/.exec(String(row.time_sig ?? ''));
    const song = {
      title: row.title, bpm: row.bpm, beats, chords: JSON.parse(row.chords),
      beatsPerBar: metre ? Number(metre[1]) : 4, firstDownbeat: Number(row.downbeat ?? 0),
    };
    const midi = request.query.mode === 'steady' ? buildSteadyMidi(song) : buildMidi(song);
    const base = `${row.title}${row.artist ? ' - ' + row.artist : ''}`.replace(/[\\/:*?"<>|\x00-\x1f]+/g, ' ').trim() || 'song';
    const ascii = base.replace(/[^\x20-\x7e]/g, '_');
    reply.header('Content-Type', 'audio/midi');
    reply.header('Content-Disposition', `attachment; filename="${ascii}.mid"; filename*=UTF-8''${encodeURIComponent(base)}.mid`);
    reply.header('Cache-Control', 'no-store');
    return reply.send(midi);
  });

}
