// Administration: the member list, banning, and reading the outbox.
import fs from 'node:fs';
import path from 'node:path';
import { errorSchema, forbidden, notFound } from './errors.js';
import { requireAdmin } from './session.js';
import { isAdminUser } from './users.js';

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

// The only names the outbox ever holds; anything else (dots, slashes) is refused
// before the file system is asked.
const MAIL_NAME = /^\d+-[\w-]+\.eml$/;

export function adminRoutes(app, { db, config, mailer }) {
  const all = db.prepare('SELECT * FROM users ORDER BY created_at');
  const byId = db.prepare('SELECT * FROM users WHERE id = ?');
  const setBanned = db.prepare('UPDATE users SET banned = ? WHERE id = ?');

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

  app.get('/api/admin/users', {
    schema: { response: { 200: { type: 'array', items: adminUserSchema }, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    return all.all().map(record);
  });

  app.patch('/api/admin/users/:id', {
    schema: {
      params: { type: 'object', required: ['id'], properties: { id: { type: 'string', maxLength: 64 } } },
      body: { type: 'object', additionalProperties: false, required: ['banned'], properties: { banned: { type: 'boolean' } } },
      response: { 200: adminUserSchema, 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema },
    },
  }, async (request) => {
    requireAdmin(request);
    const user = byId.get(request.params.id);
    if (!user) throw notFound('User not found.');
    if (isAdminUser(user, config)) throw forbidden('Administrators cannot be banned.');
    // Sessions stay: a banned member's every call answers 403 with `banned`, which
    // the interface turns into its "suspended" page.
    setBanned.run(request.body.banned ? 1 : 0, user.id);
    return record(byId.get(user.id));
  });

  app.get('/api/admin/outbox', {
    schema: { response: { 200: { type: 'array', items: { type: 'string' } }, 401: errorSchema, 403: errorSchema } },
  }, async (request) => {
    requireAdmin(request);
    const names = fs.readdirSync(mailer.dir).filter((n) => MAIL_NAME.test(n));
    return names.sort().reverse(); // newest first
  });

  app.get('/api/admin/outbox/:name', {
    schema: { params: { type: 'object', required: ['name'], properties: { name: { type: 'string', maxLength: 100 } } } },
  }, async (request, reply) => {
    requireAdmin(request);
    const { name } = request.params;
    if (!MAIL_NAME.test(name)) throw notFound('No such e-mail.');
    let text;
    try {
      text = await fs.promises.readFile(path.join(mailer.dir, name), 'utf8');
    } catch {
      throw notFound('No such e-mail.');
    }
    return reply.type('text/plain; charset=utf-8').header('Cache-Control', 'no-store').send(text);
  });
}
