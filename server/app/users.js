// The user record the interface reads, and who counts as an administrator.
export function isAdminUser(user, config) {
  if (user.role === 'admin') return true;
  // An address in the admin setting only grants the role once its owner proved it is
  // theirs; otherwise anyone could register that address first and take the role.
  return user.verified === 1 && config.adminEmails.has(user.email.toLowerCase());
}

export function createUsers(db, config) {
  const favorites = db.prepare('SELECT song_id FROM favorites WHERE user_id = ? ORDER BY created_at, rowid');
  return {
    record(user) {
      return {
        id: user.id,
        name: user.name,
        email: user.email,
        role: isAdminUser(user, config) ? 'admin' : 'member',
        verified: user.verified === 1,
        lang: user.lang,
        oauth: user.oauth,
        createdAt: user.created_at,
        favorites: favorites.pluck().all(user.id),
      };
    },
  };
}

export const userSchema = {
  type: 'object',
  properties: {
    id: { type: 'string' },
    name: { type: 'string' },
    email: { type: 'string' },
    role: { type: 'string' },
    verified: { type: 'boolean' },
    lang: { type: 'string' },
    oauth: { type: 'string' },
    createdAt: { type: 'number' },
    favorites: { type: 'array', items: { type: 'string' } },
  },
};

// Administrators who can still act: the role holders and the verified owners of an
// address in the admin setting, banned accounts aside.
export function countAdmins(db, config) {
  return db
    .prepare(`SELECT COUNT(*) FROM users WHERE banned = 0 AND (role = 'admin'
      OR (verified = 1 AND lower(email) IN (SELECT value FROM json_each(?))))`)
    .pluck()
    .get(JSON.stringify([...config.adminEmails]));
}

export const LAST_ADMIN_MESSAGE = 'You are the only administrator: make another member an administrator first.';
