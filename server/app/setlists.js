// Playlists ("setlists"), which are also sets for a service: each belongs to one member, who alone
// sees and changes it; a share link lets anyone read it, never change it.
import { newId, newToken, hashToken } from '../lib/secrets.js';
import { LIST_COLUMNS, toListRecord } from '../songs/record.js';
import { songListSchema } from '../songs/schemas.js';
import { badRequest, errorSchema, notFound } from './errors.js';
import { requireUser } from './session.js';

export const TRANSPOSE_LIMIT = 11;
export const NOTE_MAX = 500;
export const ENTRIES_MAX = 200;

const params = {
  type: 'object',
  required: ['id'],
  properties: { id: { type: 'string', minLength: 1, maxLength: 64 }, songId: { type: 'string', minLength: 1, maxLength: 64 } },
};
const nameField = { type: 'string', minLength: 1, maxLength: 120, pattern: '\\S' };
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
    note: { type: 'string', maxLength: NOTE_MAX },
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

export function setlistRoutes(app, { db, config }) {
  const q = {
    ofUser: db.prepare('SELECT * FROM setlists WHERE user_id = ? ORDER BY created_at, rowid'),
    one: db.prepare('SELECT * FROM setlists WHERE id = ? AND user_id = ?'),
    byShare: db.prepare('SELECT * FROM setlists WHERE share_hash = ?'),
    entriesOfUser: db.prepare(`SELECT e.setlist_id, e.position, e.song_id AS entry_song, e.transpose, e.note, ${LIST_COLUMNS.replace(/(^|,\s*)(\w+)/g, '$1s.$2')}
      FROM setlist_entries e LEFT JOIN songs s ON s.id = e.song_id
      WHERE e.setlist_id IN (SELECT id FROM setlists WHERE user_id = ?) ORDER BY e.setlist_id, e.position`),
    entriesOf: db.prepare(`SELECT e.position, e.song_id AS entry_song, e.transpose, e.note, ${LIST_COLUMNS.replace(/(^|,\s*)(\w+)/g, '$1s.$2')}
      FROM setlist_entries e LEFT JOIN songs s ON s.id = e.song_id WHERE e.setlist_id = ? ORDER BY e.position`),
    insert: db.prepare('INSERT INTO setlists (id, user_id, name, created_at, service_at) VALUES (?, ?, ?, ?, ?)'),
    rename: db.prepare('UPDATE setlists SET name = ? WHERE id = ?'),
    setServiceAt: db.prepare('UPDATE setlists SET service_at = ? WHERE id = ?'),
    setShare: db.prepare('UPDATE setlists SET share_hash = ? WHERE id = ?'),
    remove: db.prepare('DELETE FROM setlists WHERE id = ?'),
    songExists: db.prepare('SELECT 1 FROM songs WHERE id = ?').pluck(),
    holds: db.prepare('SELECT 1 FROM setlist_entries WHERE setlist_id = ? AND song_id = ?').pluck(),
    // Adding a song the playlist already holds keeps it where it is.
    addSong: db.prepare(`INSERT INTO setlist_entries (setlist_id, song_id, position)
      SELECT @list, @song, (SELECT COALESCE(MAX(position), -1) + 1 FROM setlist_entries WHERE setlist_id = @list)
      WHERE NOT EXISTS (SELECT 1 FROM setlist_entries WHERE setlist_id = @list AND song_id = @song)`),
    removeSong: db.prepare('DELETE FROM setlist_entries WHERE setlist_id = ? AND song_id = ?'),
    clearEntries: db.prepare('DELETE FROM setlist_entries WHERE setlist_id = ?'),
    putEntry: db.prepare('INSERT INTO setlist_entries (setlist_id, position, song_id, transpose, note) VALUES (?, ?, ?, ?, ?)'),
    renumber: db.prepare(`UPDATE setlist_entries SET position = (
      SELECT COUNT(*) FROM setlist_entries o WHERE o.setlist_id = setlist_entries.setlist_id AND o.position < setlist_entries.position)
      WHERE setlist_id = ?`),
  };

  const toEntry = (row) => ({
    songId: row.entry_song,
    transpose: row.transpose,
    note: row.note,
    song: row.id == null ? null : toListRecord(row),
  });
  const record = (list, rows = q.entriesOf.all(list.id)) => {
    const entries = rows.map(toEntry);
    return {
      id: list.id,
      name: list.name,
      createdAt: list.created_at,
      serviceAt: list.service_at ?? null,
      shared: list.share_hash != null,
      songs: entries.filter((e) => e.song).map((e) => e.song),
      entries,
    };
  };

  // Someone else's playlist answers as if it did not exist.
  const own = (request) => {
    const user = requireUser(request);
    const list = q.one.get(request.params.id, user.id);
    if (!list) throw notFound('Playlist not found.');
    return list;
  };

  const replaceEntries = (list, entries) => {
    for (const e of entries) {
      // A removed song may stay where it was in the set; no other unknown song may come in.
      if (!q.songExists.get(e.songId) && !q.holds.get(list.id, e.songId)) throw notFound('Song not found.');
      if (cleanNote(e.note).length > NOTE_MAX) throw badRequest(`A note holds at most ${NOTE_MAX} characters.`);
    }
    q.clearEntries.run(list.id);
    entries.forEach((e, i) => q.putEntry.run(list.id, i, e.songId, e.transpose ?? 0, cleanNote(e.note)));
  };

  app.get('/api/setlists', { schema: { response: { 200: { type: 'array', items: playlistSchema }, ...errors } } }, async (request) => {
    const user = requireUser(request);
    const rowsBySet = new Map();
    for (const row of q.entriesOfUser.all(user.id)) {
      if (!rowsBySet.has(row.setlist_id)) rowsBySet.set(row.setlist_id, []);
      rowsBySet.get(row.setlist_id).push(row);
    }
    return q.ofUser.all(user.id).map((l) => record(l, rowsBySet.get(l.id) ?? []));
  });

  app.get('/api/setlists/:id', { schema: { params, response: { 200: playlistSchema, ...errors } } }, async (request) => record(own(request)));

  app.post('/api/setlists', { schema: { body: nameBody, response: { 201: playlistSchema, ...errors } } }, async (request, reply) => {
    const user = requireUser(request);
    const id = newId();
    q.insert.run(id, user.id, request.body.name.trim(), Date.now(), null);
    reply.code(201);
    return record(q.one.get(id, user.id));
  });

  // A copy of a set with its entries, service time included; never its share link.
  app.post('/api/setlists/:id/duplicate', {
    schema: { params, body: { ...nameBody, required: [] }, response: { 201: playlistSchema, ...errors } },
  }, async (request, reply) => {
    const list = own(request);
    const id = newId();
    const name = request.body?.name?.trim() || list.name;
    db.transaction(() => {
      q.insert.run(id, list.user_id, name, Date.now(), list.service_at);
      const copy = q.entriesOf.all(list.id).map((r) => ({ songId: r.entry_song, transpose: r.transpose, note: r.note }));
      copy.forEach((e, i) => q.putEntry.run(id, i, e.songId, e.transpose, e.note));
    })();
    reply.code(201);
    return record(q.one.get(id, list.user_id));
  });

  // Name, service time and the whole order of entries at once, in one transaction: a refused
  // entry leaves the set exactly as it was.
  app.patch('/api/setlists/:id', { schema: { params, body: patchBody, response: { 200: playlistSchema, ...errors } } }, async (request) => {
    const list = own(request);
    const { name, serviceAt, entries } = request.body;
    if (typeof serviceAt === 'string' && !validServiceAt(serviceAt)) {
      throw badRequest('The service time must be an ISO 8601 date, such as 2026-12-20 or 2026-12-20T09:30.');
    }
    db.transaction(() => {
      if (name !== undefined) q.rename.run(name.trim(), list.id);
      if (serviceAt !== undefined) q.setServiceAt.run(serviceAt, list.id);
      if (entries !== undefined) replaceEntries(list, entries);
    })();
    return record(q.one.get(list.id, list.user_id));
  });

  app.delete('/api/setlists/:id', {
    schema: { params, response: { 200: { type: 'object', properties: { ok: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    q.remove.run(own(request).id);
    return { ok: true };
  });

  app.post('/api/setlists/:id/songs', {
    schema: {
      params,
      body: { type: 'object', additionalProperties: false, required: ['songId'], properties: { songId: { type: 'string', minLength: 1, maxLength: 64 } } },
      response: { 200: playlistSchema, ...errors },
    },
  }, async (request) => {
    const list = own(request);
    if (!q.songExists.get(request.body.songId)) throw notFound('Song not found.');
    q.addSong.run({ list: list.id, song: request.body.songId });
    return record(list);
  });

  app.delete('/api/setlists/:id/songs/:songId', { schema: { params, response: { 200: playlistSchema, ...errors } } }, async (request) => {
    const list = own(request);
    db.transaction(() => {
      q.removeSong.run(list.id, request.params.songId);
      q.renumber.run(list.id);
    })();
    return record(list);
  });

  // Sharing: a fresh random token each time (the previous link stops working); only its hash is
  // stored, so the link is shown once, when it is made.
  const shareSchema = { type: 'object', properties: { token: { type: 'string' }, url: { type: 'string' } } };
  app.post('/api/setlists/:id/share', { schema: { params, response: { 200: shareSchema, ...errors } } }, async (request) => {
    const list = own(request);
    const token = newToken();
    q.setShare.run(hashToken(token), list.id);
    const path = `/shared/${token}`;
    return { token, url: config?.publicUrl ? `${config.publicUrl}${path}` : path };
  });

  app.delete('/api/setlists/:id/share', {
    schema: { params, response: { 200: { type: 'object', properties: { ok: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    q.setShare.run(null, own(request).id);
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
    const list = /^[A-Za-z0-9_-]{22,128}$/.test(token ?? '') ? q.byShare.get(hashToken(token)) : null;
    if (!list) throw notFound('This shared set does not exist or is no longer shared.');
    const { name, serviceAt, entries } = record(list);
    return { name, serviceAt, entries };
  });
}
