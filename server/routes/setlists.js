// Playlists ("setlists"), which are also sets for a service: each belongs to one member, who alone
// sees and changes it; a share link lets anyone read it, never change it.
import { newId, newToken, hashToken } from '../lib/secrets.js';
import { toListRecord } from '../songs/record.js';
import { songListSchema } from '../songs/schemas.js';
import { badRequest, errorSchema, notFound } from '../lib/errors.js';
import { MEMBERS, requireUser } from '../lib/access.js';
import * as setlists from '../data/setlists.js';
import * as songs from '../data/songs.js';

export const TRANSPOSE_LIMIT = 11;
export const NOTE_MAX = 500;
export const ENTRIES_MAX = 200;

const params = {
  type: 'object',
  required: ['id'],
  properties: { id: { type: 'string', minLength: 1, maxLength: 64 }, songId: { type: 'string', minLength: 1, maxLength: 64 } },
};
const nameField = { type: 'string', minLength: 1, maxLength: 120, pattern: '\\S', plainText: 'line' };
const nameBody = {
  type: 'object',
  additionalProperties: false,
  required: ['name'],
  properties: { name: nameField },
};
const entryInput = {
  type: 'object',
  additionalProperties: false,
  required: ['songId'],
  properties: {
    songId: { type: 'string', minLength: 1, maxLength: 64 },
    transpose: { type: 'integer', minimum: -TRANSPOSE_LIMIT, maximum: TRANSPOSE_LIMIT },
    note: { type: 'string', maxLength: NOTE_MAX, plainText: 'multiline' },
  },
};
const patchBody = {
  type: 'object',
  additionalProperties: false,
  minProperties: 1,
  properties: {
    name: nameField,
    serviceAt: { type: ['string', 'null'], maxLength: 40 },
    entries: { type: 'array', maxItems: ENTRIES_MAX, items: entryInput },
  },
};
const entrySchema = {
  type: 'object',
  properties: {
    songId: { type: 'string' },
    transpose: { type: 'integer' },
    note: { type: 'string' },
    song: { anyOf: [songListSchema, { type: 'null' }] },
  },
};
const playlistSchema = {
  type: 'object',
  properties: {
    id: { type: 'string' },
    name: { type: 'string' },
    createdAt: { type: 'number' },
    serviceAt: { type: ['string', 'null'] },
    shared: { type: 'boolean' },
    songs: { type: 'array', items: songListSchema },
    entries: { type: 'array', items: entrySchema },
  },
};
const sharedSchema = {
  type: 'object',
  properties: {
    name: { type: 'string' },
    serviceAt: { type: ['string', 'null'] },
    entries: { type: 'array', items: entrySchema },
  },
};
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema };

// A service time as ISO 8601: a calendar date, optionally with a time and a zone. The text is
// kept as written (a local "09:30" stays local); the calendar check refuses 2026-02-30.
const ISO = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,3})?)?(Z|[+-]\d{2}:\d{2})?)?$/;
export function validServiceAt(text) {
  const m = ISO.exec(text);
  if (!m) return false;
  const [y, mo, d, h = '0', mi = '0', s = '0'] = m.slice(1).map((v) => v ?? undefined);
  const date = new Date(Date.UTC(Number(y), Number(mo) - 1, Number(d)));
  if (date.getUTCFullYear() !== Number(y) || date.getUTCMonth() !== Number(mo) - 1 || date.getUTCDate() !== Number(d)) return false;
  return Number(h) < 24 && Number(mi) < 60 && Number(s) < 60;
}

// Notes are shown as text everywhere; control characters other than line breaks are dropped so a
// pasted note cannot hide text from the person reading it on stage.
const cleanNote = (note) => String(note ?? '').replace(/[\u0000-\u0009\u000b-\u001f\u007f]/g, '').trim();

export function setlistRoutes(app) {
  const { db, config } = app;

  const toEntry = (row) => ({
    songId: row.entry_song,
    transpose: row.transpose,
    note: row.note,
    song: row.id == null ? null : toListRecord(row),
  });
  const record = async (list, rows = undefined) => {
    const entries = (rows ?? (await setlists.entriesOf(db, list.id))).map(toEntry);
    return {
      id: list.id,
      name: list.name,
      createdAt: Number(list.created_at),
      serviceAt: list.service_at ?? null,
      shared: list.share_hash != null,
      songs: entries.filter((e) => e.song).map((e) => e.song),
      entries,
    };
  };

  // Someone else's playlist answers as if it did not exist.
  const own = async (request) => {
    const user = requireUser(request);
    const list = await setlists.own(db, request.params.id, user.id);
    if (!list) throw notFound('Playlist not found.');
    return list;
  };

  app.get('/api/setlists', { config: MEMBERS, schema: { response: { 200: { type: 'array', items: playlistSchema }, ...errors } } }, async (request) => {
    const user = requireUser(request);
    const rowsBySet = new Map();
    for (const row of await setlists.entriesOfUser(db, user.id)) {
      if (!rowsBySet.has(row.setlist_id)) rowsBySet.set(row.setlist_id, []);
      rowsBySet.get(row.setlist_id).push(row);
    }
    return Promise.all((await setlists.ofUser(db, user.id)).map((l) => record(l, rowsBySet.get(l.id) ?? [])));
  });

  app.get('/api/setlists/:id', { config: MEMBERS, schema: { params, response: { 200: playlistSchema, ...errors } } }, async (request) => record(await own(request)));

  app.post('/api/setlists', { config: MEMBERS, schema: { body: nameBody, response: { 201: playlistSchema, ...errors } } }, async (request, reply) => {
    const user = requireUser(request);
    const id = newId();
    await setlists.create(db, { id, userId: user.id, name: request.body.name.trim(), createdAt: Date.now() });
    reply.code(201);
    return record(await setlists.own(db, id, user.id));
  });

  // A copy of a set with its entries, service time included; never its share link.
  app.post('/api/setlists/:id/duplicate', {
    config: MEMBERS,
    schema: { params, body: { ...nameBody, required: [] }, response: { 201: playlistSchema, ...errors } },
  }, async (request, reply) => {
    const list = await own(request);
    const id = newId();
    const name = request.body?.name?.trim() || list.name;
    await setlists.duplicate(db, list, { id, name, createdAt: Date.now() });
    reply.code(201);
    return record(await setlists.own(db, id, list.user_id));
  });

  // Name, service time and the whole order of entries at once, in one transaction: a refused
  // entry leaves the set exactly as it was.
  app.patch('/api/setlists/:id', { config: MEMBERS, schema: { params, body: patchBody, response: { 200: playlistSchema, ...errors } } }, async (request) => {
    const list = await own(request);
    const { name, serviceAt } = request.body;
    if (typeof serviceAt === 'string' && !validServiceAt(serviceAt)) {
      throw badRequest('The service time must be an ISO 8601 date, such as 2026-12-20 or 2026-12-20T09:30.');
    }
    const entries = request.body.entries?.map((e) => ({ ...e, note: cleanNote(e.note) }));
    await setlists.change(db, list.id, {
      name: name?.trim(),
      serviceAt,
      entries,
      check(entry, known) {
        if (!known) throw notFound('Song not found.');
        if (entry.note.length > NOTE_MAX) throw badRequest(`A note holds at most ${NOTE_MAX} characters.`);
      },
    });
    return record(await setlists.own(db, list.id, list.user_id));
  });

  app.delete('/api/setlists/:id', {
    config: MEMBERS,
    schema: { params, response: { 200: { type: 'object', properties: { ok: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    await setlists.remove(db, (await own(request)).id);
    return { ok: true };
  });

  app.post('/api/setlists/:id/songs', {
    config: MEMBERS,
    schema: {
      params,
      body: { type: 'object', additionalProperties: false, required: ['songId'], properties: { songId: { type: 'string', minLength: 1, maxLength: 64 } } },
      response: { 200: playlistSchema, ...errors },
    },
  }, async (request) => {
    const list = await own(request);
    if (!(await songs.exists(db, request.body.songId))) throw notFound('Song not found.');
    await setlists.addSong(db, list.id, request.body.songId);
    return record(list);
  });

  app.delete('/api/setlists/:id/songs/:songId', { config: MEMBERS, schema: { params, response: { 200: playlistSchema, ...errors } } }, async (request) => {
    const list = await own(request);
    await setlists.removeSong(db, list.id, request.params.songId);
    return record(list);
  });

  // Sharing: a fresh random token each time (the previous link stops working); only its hash is
  // stored, so the link is shown once, when it is made.
  const shareSchema = { type: 'object', properties: { token: { type: 'string' }, url: { type: 'string' } } };
  app.post('/api/setlists/:id/share', { config: MEMBERS, schema: { params, response: { 200: shareSchema, ...errors } } }, async (request) => {
    const list = await own(request);
    const token = newToken();
    await setlists.setShare(db, list.id, hashToken(token));
    const path = `/shared/${token}`;
    return { token, url: config?.publicUrl ? `${config.publicUrl}${path}` : path };
  });

  app.delete('/api/setlists/:id/share', {
    config: MEMBERS,
    schema: { params, response: { 200: { type: 'object', properties: { ok: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    await setlists.setShare(db, (await own(request)).id, null);
    return { ok: true };
  });

  // Anyone with the link, signed in or not. A wrong, malformed or revoked token gets the same
  // answer, and the set's owner and identifiers never leave.
  app.get('/api/shared/:token', {
    schema: { params: { type: 'object', properties: { token: { type: 'string' } } }, response: { 200: sharedSchema, ...errors } },
  }, async (request, reply) => {
    reply.header('Cache-Control', 'no-store');
    reply.header('Referrer-Policy', 'no-referrer');
    const token = request.params.token;
    const list = /^[A-Za-z0-9_-]{22,128}$/.test(token ?? '') ? await setlists.byShare(db, hashToken(token)) : null;
    if (!list) throw notFound('This shared set does not exist or is no longer shared.');
    const { name, serviceAt, entries } = await record(list);
    return { name, serviceAt, entries };
  });
}
