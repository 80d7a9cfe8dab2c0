// Per-member notifications: the bell's list and its unread count.
import { errorSchema } from './errors.js';
import { requireUser } from './session.js';

const LIST_LIMIT = 50;

// Statements shared with the routes that create notifications.
export function createNotifier(db) {
  const toEveryone = db.prepare(`INSERT INTO notifications (user_id, text, type, link, created_at)
    SELECT id, ?, ?, ?, ? FROM users WHERE banned = 0`);
  return {
    // Call inside the transaction that makes the news, so both land or neither.
    everyone({ text, type, link = null }) {
      toEveryone.run(text, type, link, Date.now());
    },
  };
}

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

export function notificationRoutes(app, { db }) {
  const list = db.prepare(`SELECT id, text, type, link, read, created_at FROM notifications
    WHERE user_id = ? ORDER BY id DESC LIMIT ${LIST_LIMIT}`);
  const unread = db.prepare('SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read = 0').pluck();
  const markRead = db.prepare('UPDATE notifications SET read = 1 WHERE user_id = ? AND read = 0');

  app.get('/api/notifications', {
    schema: {
      response: {
        200: { type: 'object', properties: { unread: { type: 'integer' }, items: { type: 'array', items: itemSchema } } },
        401: errorSchema,
        403: errorSchema,
      },
    },
  }, async (request) => {
    const user = requireUser(request);
    return {
      unread: unread.get(user.id),
      items: list.all(user.id).map((n) => ({
        id: n.id, text: n.text, type: n.type, link: n.link, read: n.read === 1, createdAt: n.created_at,
      })),
    };
  });

  app.post('/api/notifications/read', {
    schema: { response: { 200: { type: 'object', properties: { unread: { type: 'integer' } } }, 401: errorSchema } },
  }, async (request) => {
    const user = requireUser(request);
    markRead.run(user.id);
    return { unread: 0 };
  });
}
