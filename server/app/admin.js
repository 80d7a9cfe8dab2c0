// Administration: the overview figures and the weekly summary, the member list with bans
// and roles, artist renames and merges, and reading the outbox.
import fs from 'node:fs';
import path from 'node:path';
import { outboxMailFor, summaryText } from '../lib/mail-texts.js';
import { adminYoutubeRoutes } from './admin-youtube.js';
import { analyticsSchema, createAnalytics } from './analytics.js';
import { badRequest, conflict, errorSchema, forbidden, notFound } from './errors.js';
import { requireAdmin } from './session.js';
import { countAdmins, isAdminUser } from './users.js';

const adminUserSchema = {
  type: 'object',
  properties: {
    id: { type: 'string' },
    name: { type: 'string' },
    email: { type: 'string' },
    role: { type: 'string' },
    banned: { type: 'boolean' },
    oauth: { type: 'string' },
    verified: { type: 'boolean' },
    createdAt: { type: 'string' },
  },
};
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 409: errorSchema };

// The only names the outbox ever holds; anything else (dots, slashes) is refused
// before the file system is asked.
const MAIL_NAME = /^\d+-[\w-]+\.eml$/;

export const ARTIST_MAX = 200;
// Control characters and line breaks have no place in a name shown on every song card.
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

export function checkArtistName(text) {
  const name = String(text ?? '').trim();
  if (!name) return { error: 'The artist name cannot be empty.' };
  if (name.length > ARTIST_MAX) return { error: `The artist name is longer than ${ARTIST_MAX} characters.` };
  if (CONTROL.test(name)) return { error: 'The artist name contains a control character.' };
  return { name };
}

export function adminRoutes(app, ctx) {
  const { db, config, mailer, catalog } = ctx;
  adminYoutubeRoutes(app, ctx);
  const analytics = createAnalytics(db);
  const q = {
    all: db.prepare('SELECT * FROM users ORDER BY created_at, id'),
    byId: db.prepare('SELECT * FROM users WHERE id = ?'),
    setBanned: db.prepare('UPDATE users SET banned = ? WHERE id = ?'),
    setRole: db.prepare('UPDATE users SET role = ? WHERE id = ?'),
    artists: db.prepare(`SELECT artist AS name, COUNT(*) AS songs FROM songs WHERE artist <> ''
      GROUP BY artist ORDER BY artist COLLATE NOCASE, artist`),
    artistSongs: db.prepare('SELECT COUNT(*) FROM songs WHERE artist = ?').pluck(),
    renameArtist: db.prepare('UPDATE songs SET artist = ?, updated_at = ? WHERE artist = ?'),
  };

  const record = (u) => ({
    id: u.id,
    name: u.name,
    email: u.email,
    role: isAdminUser(u, config) ? 'admin' : 'member',
    banned: u.banned === 1,
    oauth: u.oauth,
    verified: u.verified === 1,
    createdAt: new Date(u.created_at).toISOString(),
  });

  app.get('/api/admin/analytics', {
    schema: { response: { 200: analyticsSchema, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    return analytics.read();
  });

  app.post('/api/admin/summary', {
    schema: { response: { 200: { type: 'object', properties: { file: { type: 'string' }, delivered: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    const user = requireAdmin(request);
    // Delivered by mail when the service has a mail server (no file then), else kept in the outbox.
    const file = await mailer.send(summaryText(user, analytics.read()));
    return file ? { file, delivered: false } : { delivered: true };
  });

  app.get('/api/admin/users', {
    schema: { response: { 200: { type: 'array', items: adminUserSchema }, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    return q.all.all().map(record);
  });

  // Checked and written in one transaction, so two administrators demoting each other
  // at the same moment cannot leave the instance with none.
  const changeUser = db.transaction((actor, id, change) => {
    const user = q.byId.get(id);
    if (!user) throw notFound('User not found.');
    const wasAdmin = isAdminUser(user, config);
    const self = user.id === actor.id;
    if (change.banned === true && wasAdmin) throw forbidden('Administrators cannot be banned.');
    if (change.role === 'member' && wasAdmin) {
      if (self) throw forbidden('You cannot remove your own administrator role.');
      if (user.role !== 'admin') throw conflict('This administrator is named in the service settings and stays one.');
      if (countAdmins(db, config) <= 1) throw conflict('The last administrator cannot be demoted.');
      q.setRole.run('member', user.id);
    }
    if (change.role === 'admin' && !wasAdmin) {
      const bannedAfter = change.banned ?? user.banned === 1;
      if (bannedAfter) throw conflict('Unban this member before making them an administrator.');
      q.setRole.run('admin', user.id);
    }
    // Sessions stay: a banned member's every call answers 403 with `banned`, which
    // the interface turns into its "suspended" page.
    if (change.banned !== undefined) q.setBanned.run(change.banned ? 1 : 0, user.id);
    return record(q.byId.get(user.id));
  });

  app.patch('/api/admin/users/:id', {
    schema: {
      params: { type: 'object', required: ['id'], properties: { id: { type: 'string', maxLength: 64 } } },
      body: {
        type: 'object',
        additionalProperties: false,
        minProperties: 1,
        properties: { banned: { type: 'boolean' }, role: { type: 'string', enum: ['admin', 'member'] } },
      },
      response: { 200: adminUserSchema, ...errors },
    },
  }, async (request) => {
    const actor = requireAdmin(request);
    return changeUser(actor, request.params.id, request.body);
  });

  app.get('/api/admin/artists', {
    schema: {
      response: {
        200: { type: 'array', items: { type: 'object', properties: { name: { type: 'string' }, songs: { type: 'integer' } } } },
        401: errorSchema,
        403: errorSchema,
      },
    },
  }, async (request) => {
    requireAdmin(request);
    return q.artists.all();
  });

  // Renaming onto a name another artist already has merges the two: their songs simply
  // share the name afterwards.
  const renameArtist = db.transaction((from, to) => {
    if (!q.artistSongs.get(from)) throw notFound('Artist not found.');
    if (from === to) return 0;
    const renamed = q.renameArtist.run(to, Date.now(), from).changes;
    catalog.bump();
    return renamed;
  });

  app.patch('/api/admin/artists', {
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['from', 'to'],
        properties: { from: { type: 'string', maxLength: 1000 }, to: { type: 'string', maxLength: 1000 } },
      },
      response: { 200: { type: 'object', properties: { renamed: { type: 'integer' }, name: { type: 'string' } } }, ...errors },
    },
  }, async (request) => {
    requireAdmin(request);
    const checked = checkArtistName(request.body.to);
    if (checked.error) throw badRequest(checked.error);
    return { renamed: renameArtist(request.body.from, checked.name), name: checked.name };
  });

  app.get('/api/admin/outbox', {
    schema: { response: { 200: { type: 'array', items: { type: 'string' } }, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    const names = fs.readdirSync(mailer.dir).filter((n) => MAIL_NAME.test(n));
    // Newest first: names start with their writing time in milliseconds.
    return names.sort((a, b) => parseInt(b, 10) - parseInt(a, 10) || (a < b ? 1 : -1));
  });

  app.get('/api/admin/outbox/:name', {
    schema: { params: { type: 'object', required: ['name'], properties: { name: { type: 'string', maxLength: 100 } } } },
  }, async (request, reply) => {
    const reader = requireAdmin(request);
    const { name } = request.params;
    if (!MAIL_NAME.test(name)) throw notFound('No such e-mail.');
    let text;
    try {
      text = await fs.promises.readFile(path.join(mailer.dir, name), 'utf8');
    } catch {
      throw notFound('No such e-mail.');
    }
    return reply.type('text/plain; charset=utf-8').header('Cache-Control', 'no-store').send(outboxMailFor(text, reader));
  });
}
