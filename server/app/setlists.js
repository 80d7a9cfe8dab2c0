// Playlists ("setlists"): each belongs to one member, who alone sees and changes it.
import { newId } from '../lib/secrets.js';
import { LIST_COLUMNS, toListRecord } from '../songs/record.js';
import { songListSchema } from '../songs/schemas.js';
import { errorSchema, notFound } from './errors.js';
import { requireUser } from './session.js';

const params = {
  type: 'object',
  required: ['id'],
  properties: { id: { type: 'string', minLength: 1, maxLength: 64 }, songId: { type: 'string', minLength: 1, maxLength: 64 } },
};
const nameBody = {
  type: 'object',
  additionalProperties: false,
  required: ['name'],
  properties: { name: { type: 'string', minLength: 1, maxLength: 120, pattern: '\\S' } },
};
const playlistSchema = {
  type: 'object',
  properties: {
    id: { type: 'string' },
    name: { type: 'string' },
    createdAt: { type: 'number' },
    songs: { type: 'array', items: songListSchema },
  },
};
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema };

export function setlistRoutes(app, { db }) {
  const q = {
    ofUser: db.prepare('SELECT * FROM setlists WHERE user_id = ? ORDER BY created_at, rowid'),
    one: db.prepare('SELECT * FROM setlists WHERE id = ? AND user_id = ?'),
    songs: db.prepare(`SELECT ${LIST_COLUMNS}, ss.setlist_id
      FROM setlist_songs ss JOIN songs s ON s.id = ss.song_id
      WHERE ss.setlist_id IN (SELECT id FROM setlists WHERE user_id = ?) ORDER BY ss.position`),
    songsOf: db.prepare(`SELECT ${LIST_COLUMNS}
      FROM setlist_songs ss JOIN songs s ON s.id = ss.song_id WHERE ss.setlist_id = ? ORDER BY ss.position`),
    insert: db.prepare('INSERT INTO setlists (id, user_id, name, created_at) VALUES (?, ?, ?, ?)'),
    rename: db.prepare('UPDATE setlists SET name = ? WHERE id = ?'),
    remove: db.prepare('DELETE FROM setlists WHERE id = ?'),
    songExists: db.prepare('SELECT 1 FROM songs WHERE id = ?').pluck(),
    // Adding a song the playlist already holds keeps it where it is.
    addSong: db.prepare(`INSERT OR IGNORE INTO setlist_songs (setlist_id, song_id, position)
      VALUES (?, ?, (SELECT COALESCE(MAX(position), -1) + 1 FROM setlist_songs WHERE setlist_id = ?))`),
    removeSong: db.prepare('DELETE FROM setlist_songs WHERE setlist_id = ? AND song_id = ?'),
  };

  const record = (list) => ({ id: list.id, name: list.name, createdAt: list.created_at, songs: q.songsOf.all(list.id).map(toListRecord) });

  // Someone else's playlist answers as if it did not exist.
  const own = (request) => {
    const user = requireUser(request);
    const list = q.one.get(request.params.id, user.id);
    if (!list) throw notFound('Playlist not found.');
    return list;
  };

  app.get('/api/setlists', { schema: { response: { 200: { type: 'array', items: playlistSchema }, ...errors } } }, async (request) => {
    const user = requireUser(request);
    const bySetlist = new Map();
    for (const s of q.songs.all(user.id)) {
      if (!bySetlist.has(s.setlist_id)) bySetlist.set(s.setlist_id, []);
      bySetlist.get(s.setlist_id).push(toListRecord(s));
    }
    return q.ofUser.all(user.id).map((l) => ({ id: l.id, name: l.name, createdAt: l.created_at, songs: bySetlist.get(l.id) ?? [] }));
  });

  app.post('/api/setlists', { schema: { body: nameBody, response: { 201: playlistSchema, ...errors } } }, async (request, reply) => {
    const user = requireUser(request);
    const id = newId();
    q.insert.run(id, user.id, request.body.name.trim(), Date.now());
    reply.code(201);
    return record(q.one.get(id, user.id));
  });

  app.patch('/api/setlists/:id', { schema: { params, body: nameBody, response: { 200: playlistSchema, ...errors } } }, async (request) => {
    const list = own(request);
    q.rename.run(request.body.name.trim(), list.id);
    return record({ ...list, name: request.body.name.trim() });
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
    q.addSong.run(list.id, request.body.songId, list.id);
    return record(list);
  });

  app.delete('/api/setlists/:id/songs/:songId', { schema: { params, response: { 200: playlistSchema, ...errors } } }, async (request) => {
    const list = own(request);
    q.removeSong.run(list.id, request.params.songId);
    return record(list);
  });
}
