// The catalogue: list, full record, upload, changes, deletion, favourites, play
// counts and the MIDI download.
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';

import { createRateLimiter } from '../lib/rate-limit.js';
import { newId } from '../lib/secrets.js';
import { AnalysisError, checkAnalysis } from '../songs/analysis.js';
import { audioFileType } from '../songs/audio-type.js';
import { isChordSymbol } from '../songs/chords.js';
import { buildMidi } from '../songs/midi.js';
import { readSectionNames, toFullRecord } from '../songs/record.js';
import { songFullSchema, songListSchema } from '../songs/schemas.js';
import { createSongStore } from '../songs/store.js';
import { badRequest, errorSchema, HttpError, notFound } from './errors.js';
import { ANALYSIS_BODY_LIMIT, sizeText } from './limits.js';
import { createNotifier } from './notifications.js';
import { requireAdmin, requireUser } from './session.js';

const idParams = {
  type: 'object',
  required: ['id'],
  properties: { id: { type: 'string', minLength: 1, maxLength: 64 } },
};

const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 413: errorSchema, 415: errorSchema };

const analysisSchema = {
  type: 'object',
  required: ['beats', 'chords'],
  properties: {
    bpm: { type: ['number', 'null'] },
    key: { type: ['string', 'null'], maxLength: 8 },
    duration: { type: ['number', 'null'] },
    beats: { type: 'array', items: { type: 'number' } },
    chords: { type: 'array', items: { type: ['string', 'null'], maxLength: 12 } },
  },
};

const text = (max) => ({ type: 'string', maxLength: max });

// A member's repeated play of one song within this time counts once.
const PLAY_REPEAT_MS = 10 * 60 * 1000;
const PLAYS_PER_HOUR = 120;

const rm = (file) => fs.promises.rm(file, { force: true }).catch(() => {});

export function songRoutes(app, ctx) {
  const { db, catalog, audioDir, config } = ctx;
  const store = createSongStore(db, catalog, createNotifier(db));
  ctx.songs = store;
  const categoryExists = db.prepare('SELECT 1 FROM categories WHERE name = ?').pluck();
  const favoriteOf = db.prepare('SELECT 1 FROM favorites WHERE user_id = ? AND song_id = ?').pluck();
  const addFavorite = db.prepare('INSERT INTO favorites (user_id, song_id, created_at) VALUES (?, ?, ?)');
  const dropFavorite = db.prepare('DELETE FROM favorites WHERE user_id = ? AND song_id = ?');
  const countPlay = db.prepare('UPDATE songs SET plays = plays + 1 WHERE id = ? RETURNING plays').pluck();
  const setField = {
    category: db.prepare('UPDATE songs SET category = ?, updated_at = ? WHERE id = ?'),
    album: db.prepare('UPDATE songs SET album = ?, updated_at = ? WHERE id = ?'),
    year: db.prepare('UPDATE songs SET year = ?, updated_at = ? WHERE id = ?'),
    title: db.prepare('UPDATE songs SET title = ?, updated_at = ? WHERE id = ?'),
    artist: db.prepare('UPDATE songs SET artist = ?, updated_at = ? WHERE id = ?'),
    sectionNames: db.prepare('UPDATE songs SET section_names = ?, updated_at = ? WHERE id = ?'),
  };

  const mustGet = (id) => {
    const row = store.get(id);
    if (!row) throw notFound('Song not found.');
    return row;
  };

  const checkCategory = (name) => {
    const trimmed = (name ?? '').trim();
    if (trimmed && !categoryExists.get(trimmed)) throw badRequest(`Unknown category "${trimmed}".`);
    return trimmed || null;
  };

  app.get('/api/songs', {
    schema: { response: { 200: { type: 'array', items: songListSchema }, 403: errorSchema } },
  }, async (request, reply) => {
    const entry = catalog.current();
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
  }, async (request) => toFullRecord(mustGet(request.params.id)));

  app.post('/api/songs', {
    schema: { response: { 201: songFullSchema, ...errors } },
  }, async (request, reply) => {
    const admin = requireAdmin(request);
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
            throw new HttpError(413, `The upload is larger than the limit of ${sizeText(config.uploadLimitBytes)}.`);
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
      const category = checkCategory(fields.category);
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
        saved = store.create({ id, title, artist, category, audioFile, createdBy: admin.id }, analysis);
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
          // Names of the song's sections by letter; an empty name takes a name away.
          sectionNames: {
            type: 'object',
            maxProperties: 52,
            propertyNames: { pattern: '^[A-Z]{1,2}$' },
            additionalProperties: { type: 'string', maxLength: 40 },
          },
        },
      },
      response: { 200: songFullSchema, ...errors },
    },
  }, async (request) => {
    requireAdmin(request);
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
    const category = body.category !== undefined ? checkCategory(body.category) : undefined;
    for (const field of ['title', 'artist']) {
      if (body[field] !== undefined && body[field].trim() === '') throw badRequest(`The ${field} cannot be empty.`);
    }
    if (body.edit && !isChordSymbol(body.edit.label)) throw badRequest(`"${body.edit.label}" is not a chord symbol.`);

    const updated = db.transaction(() => {
      const row = mustGet(id);
      const now = Date.now();
      if (analysis) store.setAnalysis(id, analysis);
      if (body.edit) {
        const chords = analysis ? analysis.chords : JSON.parse(row.chords);
        const { from, to, label } = body.edit;
        if (from > to || to >= chords.length) {
          throw badRequest(`Beats ${from}–${to} are outside the song's ${chords.length} beats.`);
        }
        chords.fill(label, from, to + 1);
        store.setChords(id, chords);
      }
      if (category !== undefined) setField.category.run(category, now, id);
      if (body.sectionNames) {
        const names = readSectionNames(row.section_names);
        for (const [letter, name] of Object.entries(body.sectionNames)) {
          const clean = name.replace(/[\u0000-\u001f\u007f]/g, ' ').trim();
          if (clean) names[letter] = clean;
          else delete names[letter];
        }
        setField.sectionNames.run(JSON.stringify(names), now, id);
      }
      for (const field of ['album', 'year', 'title', 'artist']) {
        if (body[field] !== undefined) setField[field].run(body[field].trim() || null, now, id);
      }
      catalog.bump();
      return store.get(id);
    })();
    return toFullRecord(updated);
  });

  app.delete('/api/songs/:id', {
    schema: { params: idParams, response: { 200: { type: 'object', properties: { ok: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    requireAdmin(request);
    const row = db.transaction(() => {
      const song = mustGet(request.params.id);
      store.remove(song.id);
      catalog.bump();
      return song;
    })();
    if (row.audio_file) await rm(path.join(audioDir, row.audio_file));
    return { ok: true };
  });

  app.post('/api/songs/:id/favorite', {
    schema: { params: idParams, response: { 200: { type: 'object', properties: { favorite: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    const user = requireUser(request);
    const favorite = db.transaction(() => {
      mustGet(request.params.id);
      if (favoriteOf.get(user.id, request.params.id)) {
        dropFavorite.run(user.id, request.params.id);
        return false;
      }
      addFavorite.run(user.id, request.params.id, Date.now());
      return true;
    })();
    return { favorite };
  });

  // Plays count for members only, once per opening: the page calls this at the first
  // press of play. Reopening a song at once, or a member calling in a loop, counts no more.
  const playOnce = createRateLimiter({ limit: 1, windowMs: PLAY_REPEAT_MS });
  const playsPerMember = createRateLimiter({ limit: PLAYS_PER_HOUR, windowMs: 3600 * 1000 });
  const playsOf = db.prepare('SELECT plays FROM songs WHERE id = ?').pluck();

  app.post('/api/songs/:id/play', {
    schema: {
      params: idParams,
      response: { 200: { type: 'object', properties: { plays: { type: 'integer' }, counted: { type: 'boolean' } } }, ...errors },
    },
  }, async (request) => {
    const user = requireUser(request);
    const id = request.params.id;
    const current = playsOf.get(id);
    if (current === undefined) throw notFound('Song not found.');
    if (playOnce.blocked(`${user.id}|${id}`) || !playsPerMember.take(user.id)) return { plays: current, counted: false };
    playOnce.take(`${user.id}|${id}`);
    const plays = countPlay.get(id);
    catalog.played();
    return { plays, counted: true };
  });

  app.get('/api/songs/:id/midi', { schema: { params: idParams, response: errors } }, async (request, reply) => {
    const row = mustGet(request.params.id);
    const beats = JSON.parse(row.beats);
    if (!beats.length) throw notFound('This song has no chords yet.');
    const midi = buildMidi({ title: row.title, bpm: row.bpm, beats, chords: JSON.parse(row.chords) });
    const base = `${row.title}${row.artist ? ' - ' + row.artist : ''}`.replace(/[\\/:*?"<>|\x00-\x1f]+/g, ' ').trim() || 'song';
    const ascii = base.replace(/[^\x20-\x7e]/g, '_');
    reply.header('Content-Type', 'audio/midi');
    reply.header('Content-Disposition', `attachment; filename="${ascii}.mid"; filename*=UTF-8''${encodeURIComponent(base)}.mid`);
    reply.header('Cache-Control', 'no-store');
    return reply.send(midi);
  });

  // Leftovers of a crash: temporary uploads, and files renamed into place whose song
  // row was never written. Swept once the port is ours, so a second instance that
  // cannot listen never touches the uploads of the one that runs.
  app.addHook('onListen', async () => {
    const referenced = new Set(db.prepare('SELECT audio_file FROM songs WHERE audio_file IS NOT NULL').pluck().all());
    for (const name of fs.readdirSync(audioDir)) {
      if (name.startsWith('.upload-') || (!name.startsWith('.') && !referenced.has(name))) {
        fs.rmSync(path.join(audioDir, name), { force: true });
      }
    }
  });
}
