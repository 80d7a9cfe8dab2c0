// Song requests from members, and their moves from state to state.
import { toUser } from './notifications.js';

const WITH_NAME = 'SELECT r.*, u.name AS user_name, u.lang AS user_lang FROM requests r JOIN users u ON u.id = r.user_id';

export const one = (q, id) => q.get(`${WITH_NAME} WHERE r.id = ?`, [id]);

export const ofUser = (q, userId) => q.all(`${WITH_NAME} WHERE r.user_id = ? ORDER BY r.created_at DESC, r.id DESC`, [userId]);

export const all = (q) => q.all(`${WITH_NAME} ORDER BY r.created_at DESC, r.id DESC`);

// The new request's row.
export async function create(q, { userId, title, artist, link, note, now }) {
  const id = await q.value(`INSERT INTO requests (user_id, title, artist, link, note, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id`, [userId, title, artist, link, note, now, now]);
  return one(q, id);
}

// Moves a request to `to` and tells its member, in one transaction with the request's row
// locked, so two administrators answering at once cannot both move it from the same state.
// `check(current)` throws to refuse the move; `notice(current)` is the member's text.
// Undefined when there is no such request.
export function move(db, id, to, { check, notice }) {
  return db.tx(async (t) => {
    const current = await t.get(`SELECT * FROM requests WHERE id = ?${t.forUpdate}`, [id]);
    if (!current) return undefined;
    const row = await one(t, id);
    check(row);
    const now = Date.now();
    await t.run('UPDATE requests SET status = ?, updated_at = ? WHERE id = ?', [to, now, id]);
    await toUser(t, row.user_id, { text: notice(row), type: 'request', link: '/requests', now });
    return { ...row, status: to };
  });
}

export const pendingCount = (q) => q.value("SELECT COUNT(*) FROM requests WHERE status = 'pending'");
