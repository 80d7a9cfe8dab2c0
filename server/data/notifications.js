// Members' notifications: the bell's list, its unread count, and the news that makes them.
export const LIST_LIMIT = 50;

// To every member not banned; call inside the transaction that makes the news, so both
// land or neither.
export const toEveryone = (q, { text, type, link = null, now = Date.now() }) => q.run(
  `INSERT INTO notifications (user_id, text, type, link, created_at)
   SELECT id, ?, ?, ?, ? FROM users WHERE banned = 0`,
  [text, type, link, now],
);

export const toUser = (q, userId, { text, type, link = null, now = Date.now() }) => q.run(
  'INSERT INTO notifications (user_id, text, type, link, created_at) VALUES (?, ?, ?, ?, ?)',
  [userId, text, type, link, now],
);

export const latest = (q, userId, limit = LIST_LIMIT) => q.all(
  `SELECT id, text, type, link, read, created_at FROM notifications WHERE user_id = ? ORDER BY id DESC LIMIT ${Number(limit)}`,
  [userId],
);

export const unread = (q, userId) => q.value('SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read = 0', [userId]);

export const markRead = (q, userId) => q.run('UPDATE notifications SET read = 1 WHERE user_id = ? AND read = 0', [userId]);
