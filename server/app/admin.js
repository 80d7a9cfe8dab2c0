// Administration of accounts: the member list and banning.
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

export function adminRoutes(app, { db, config }) {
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
}
