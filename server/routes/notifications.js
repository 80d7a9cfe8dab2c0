// Per-member notifications: the bell's list and its unread count.
import { errorSchema } from '../lib/errors.js';
import { MEMBERS, requireUser } from '../lib/access.js';
import * as notifications from '../data/notifications.js';

const itemSchema = {
  type: 'object',
  properties: {
    id: { type: 'integer' },
    text: { type: 'string' },
    type: { type: 'string' },
    link: { type: 'string', nullable: true },
    read: { type: 'boolean' },
    createdAt: { type: 'number' },
  },
};

export function notificationRoutes(app) {
  const { db } = app;

  app.get('/api/notifications', {
    config: MEMBERS,
    schema: {
      response: {
        200: { type: 'object', properties: { unread: { type: 'integer' }, items: { type: 'array', items: itemSchema } } },
        401: errorSchema,
        403: errorSchema,
      },
    },
  }, async (request) => {
    const user = requireUser(request);
    const [unread, items] = await Promise.all([notifications.unread(db, user.id), notifications.latest(db, user.id)]);
    return {
      unread: Number(unread),
      items: items.map((n) => ({
        id: Number(n.id), text: n.text, type: n.type, link: n.link, read: n.read === 1, createdAt: Number(n.created_at),
      })),
    };
  });

  app.post('/api/notifications/read', {
    config: MEMBERS,
    schema: { response: { 200: { type: 'object', properties: { unread: { type: 'integer' } } }, 401: errorSchema } },
  }, async (request) => {
    const user = requireUser(request);
    await notifications.markRead(db, user.id);
    return { unread: 0 };
  });
}
