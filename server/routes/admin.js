// Administration: the overview figures and the weekly summary, the member list with bans
// and roles, artist renames and merges, and reading the outbox.
import fs from 'node:fs';
import path from 'node:path';
import { outboxMailFor, summaryText } from '../lib/mail-texts.js';
import { adminYoutubeRoutes } from './admin-youtube.js';
import { badRequest, conflict, errorSchema, forbidden, notFound } from '../lib/errors.js';
import { plainTextError } from '../lib/plain-text.js';
import { ADMINS, isAdminUser, requireAdmin } from '../lib/access.js';
import * as analytics from '../data/analytics.js';
import * as songs from '../data/songs.js';
import * as users from '../data/users.js';

export const analyticsSchema = {
  type: 'object',
  properties: {
    totals: {
      type: 'object',
      properties: {
        users: { type: 'integer' },
        songs: { type: 'integer' },
        plays: { type: 'integer' },
        requestsPending: { type: 'integer' },
      },
    },
    byCategory: {
      type: 'array',
      items: { type: 'object', properties: { name: { type: 'string' }, count: { type: 'integer' } } },
    },
    topSongs: {
      type: 'array',
      items: {
        type: 'object',
        properties: { id: { type: 'string' }, title: { type: 'string' }, artist: { type: 'string' }, plays: { type: 'integer' } },
      },
    },
    signups: {
      type: 'array',
      items: { type: 'object', properties: { day: { type: 'string' }, count: { type: 'integer' } } },
    },
    songsAddedWeek: { type: 'integer' },
  },
};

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

export function checkArtistName(text) {
  const name = String(text ?? '').trim();
  if (!name) return { error: 'The artist name cannot be empty.' };
  if (name.length > ARTIST_MAX) return { error: `The artist name is longer than ${ARTIST_MAX} characters.` };
  const unreadable = plainTextError('The artist name', name);
  if (unreadable) return { error: unreadable };
  return { name };
}

export function adminRoutes(app) {
  const { db, config, mailer } = app;
  adminYoutubeRoutes(app);

  const record = (u) => ({
    id: u.id,
    name: u.name,
    email: u.email,
    role: isAdminUser(u, config) ? 'admin' : 'member',
    banned: u.banned === 1,
    oauth: u.oauth,
    verified: u.verified === 1,
    createdAt: new Date(Number(u.created_at)).toISOString(),
  });

  app.get('/api/admin/analytics', {
    config: ADMINS,
    schema: { response: { 200: analyticsSchema, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    return analytics.read(db);
  });

  app.post('/api/admin/summary', {
    config: ADMINS,
    schema: { response: { 200: { type: 'object', properties: { file: { type: 'string' }, delivered: { type: 'boolean' } } }, ...errors } },
  }, async (request) => {
    const user = requireAdmin(request);
    // Delivered by mail when the service has a mail server (no file then), else kept in the outbox.
    const file = await mailer.send(summaryText(user, await analytics.read(db)));
    return file ? { file, delivered: false } : { delivered: true };
  });

  app.get('/api/admin/users', {
    config: ADMINS,
    schema: { response: { 200: { type: 'array', items: adminUserSchema }, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    return (await users.all(db)).map(record);
  });

  app.patch('/api/admin/users/:id', {
    config: ADMINS,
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
    const change = request.body;
    // Checked and written in one transaction, so two administrators demoting each other
    // at the same moment cannot leave the instance with none.
    const changed = await users.change(db, request.params.id, config.adminEmails, async (user, countAdmins) => {
      const wasAdmin = isAdminUser(user, config);
      const self = user.id === actor.id;
      const next = {};
      if (change.banned === true && wasAdmin) throw forbidden('Administrators cannot be banned.');
      if (change.role === 'member' && wasAdmin) {
        if (self) throw forbidden('You cannot remove your own administrator role.');
        if (user.role !== 'admin') throw conflict('This administrator is named in the service settings and stays one.');
        if (Number(await countAdmins()) <= 1) throw conflict('The last administrator cannot be demoted.');
        next.role = 'member';
      }
      if (change.role === 'admin' && !wasAdmin) {
        const bannedAfter = change.banned ?? user.banned === 1;
        if (bannedAfter) throw conflict('Unban this member before making them an administrator.');
        next.role = 'admin';
      }
      // Sessions stay: a banned member's every call answers 403 with `banned`, which
      // the interface turns into its "suspended" page.
      if (change.banned !== undefined) next.banned = change.banned;
      return next;
    });
    if (!changed) throw notFound('User not found.');
    return record(changed);
  });

  app.get('/api/admin/artists', {
    config: ADMINS,
    schema: {
      response: {
        200: { type: 'array', items: { type: 'object', properties: { name: { type: 'string' }, songs: { type: 'integer' } } } },
        401: errorSchema,
        403: errorSchema,
      },
    },
  }, async (request) => {
    requireAdmin(request);
    return songs.artists(db);
  });

  app.patch('/api/admin/artists', {
    config: ADMINS,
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
    // Renaming onto a name another artist already has merges the two: their songs simply
    // share the name afterwards.
    const renamed = await songs.renameArtist(db, request.body.from, checked.name);
    if (renamed === undefined) throw notFound('Artist not found.');
    return { renamed, name: checked.name };
  });

  app.get('/api/admin/outbox', {
    config: ADMINS,
    schema: { response: { 200: { type: 'array', items: { type: 'string' } }, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    const names = fs.readdirSync(mailer.dir).filter((n) => MAIL_NAME.test(n));
    // Newest first: names start with their writing time in milliseconds.
    return names.sort((a, b) => parseInt(b, 10) - parseInt(a, 10) || (a < b ? 1 : -1));
  });

  app.get('/api/admin/outbox/:name', {
    config: ADMINS,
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
