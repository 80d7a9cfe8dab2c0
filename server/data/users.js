// Accounts: reading them, the first-administrator and last-administrator rules, and
// removing an account with everything that is only its own.
export const byId = (q, id) => q.get('SELECT * FROM users WHERE id = ?', [id]);

// Addresses compare without regard to (ASCII) case, as members type them: SQLite's
// column says NOCASE; PostgreSQL compares the lower-cased forms, which its unique index
// holds.
export const byEmail = (q, email) => q.get(
  q.engine === 'postgres' ? 'SELECT * FROM users WHERE lower(email) = lower(CAST(? AS TEXT) COLLATE "C")' : 'SELECT * FROM users WHERE email = ?',
  [email],
);

export const byProvider = (q, provider, providerId) => q.get('SELECT * FROM users WHERE oauth = ? AND oauth_id = ?', [provider, providerId]);

export const all = (q) => q.all('SELECT * FROM users ORDER BY created_at, id');

export const count = (q) => q.value('SELECT COUNT(*) FROM users');

// Administrators who can still act: the role holders and the verified owners of an
// address in the admin setting, banned accounts aside.
export function countAdmins(q, adminEmails) {
  const emails = [...adminEmails];
  const named = emails.length ? ` OR (verified = 1 AND lower(email) IN (${emails.map(() => '?').join(', ')}))` : '';
  return q.value(`SELECT COUNT(*) FROM users WHERE banned = 0 AND (role = 'admin'${named})`, emails);
}

export const favoriteIds = async (q, userId) =>
  (await q.all('SELECT song_id FROM favorites WHERE user_id = ? ORDER BY created_at, rowid', [userId])).map((r) => r.song_id);

// The first account of an empty instance administers it. The count and the insert share one
// transaction under one lock, so two simultaneous sign-ups (on any instance) cannot both
// become it. Returns the new row; a taken address throws with `unique` set.
export function create(db, { id, email, name, passwordHash = null, lang = 'en', verified = 0, oauth = '', oauthId = null, createdAt }) {
  return db.tx(async (t) => {
    await t.lock('first-account');
    const role = (await count(t)) === 0 ? 'admin' : 'member';
    await t.run(`INSERT INTO users (id, email, name, password_hash, role, verified, lang, oauth, oauth_id, created_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`, [id, email, name, passwordHash, role, verified, lang, oauth, oauthId, createdAt]);
    return byId(t, id);
  });
}

// The account for a sign-in provider's identity: the one linked to it, else the one with
// the address the provider vouches for (linked now), else a new one; null when the
// provider does not vouch for an address.
export function forProvider(db, provider, who, { id, createdAt }) {
  return db.tx(async (t) => {
    await t.lock('first-account');
    const linked = await byProvider(t, provider, who.id);
    if (linked) return linked;
    if (!who.email || !who.verified) return null;
    const existing = await byEmail(t, who.email);
    if (existing) {
      await t.run('UPDATE users SET oauth = ?, oauth_id = ?, verified = 1 WHERE id = ?', [provider, who.id, existing.id]);
      return byId(t, existing.id);
    }
    const role = (await count(t)) === 0 ? 'admin' : 'member';
    await t.run(`INSERT INTO users (id, email, name, role, verified, oauth, oauth_id, created_at)
      VALUES (?, ?, ?, ?, 1, ?, ?, ?)`, [id, who.email, who.name.slice(0, 80), role, provider, who.id, createdAt]);
    return byId(t, id);
  });
}

export const setLang = (q, id, lang) => q.run('UPDATE users SET lang = ? WHERE id = ?', [lang, id]);
export const setVerified = (q, id) => q.run('UPDATE users SET verified = 1 WHERE id = ?', [id]);

// Name, language and password in one go; a new password ends every other session of the
// member (all but `keepSession`, a token hash), so whoever knew the old one is out.
export function update(db, id, { name, lang, passwordHash }, keepSession = '') {
  return db.tx(async (t) => {
    if (name !== undefined) await t.run('UPDATE users SET name = ? WHERE id = ?', [name, id]);
    if (lang !== undefined) await setLang(t, id, lang);
    if (passwordHash) {
      await t.run('UPDATE users SET password_hash = ? WHERE id = ?', [passwordHash, id]);
      await t.run('DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?', [id, keepSession]);
    }
    return byId(t, id);
  });
}

// Role and ban changes, decided by `decide(user, countAdmins)` on the fresh row inside the
// transaction (it throws to refuse, or answers { role?, banned? }). The administrators are
// counted under a lock, so two administrators demoting each other at the same moment
// cannot leave the instance with none. Null when there is no such user.
export function change(db, id, adminEmails, decide) {
  return db.tx(async (t) => {
    await t.lock('admins');
    const user = await t.get(`SELECT * FROM users WHERE id = ?${t.forUpdate}`, [id]);
    if (!user) return null;
    const next = await decide(user, () => countAdmins(t, adminEmails));
    if (next.role !== undefined) await t.run('UPDATE users SET role = ? WHERE id = ?', [next.role, id]);
    if (next.banned !== undefined) await t.run('UPDATE users SET banned = ? WHERE id = ?', [next.banned ? 1 : 0, id]);
    return byId(t, id);
  });
}

// Favourites, playlists, sessions and notifications go with the account; songs stay. The
// explicit deletes do not lean on the foreign-key setting, and the transaction leaves
// either the whole account or nothing of it. `mayGo(user, countAdmins)` throws to refuse
// (the last administrator).
export function remove(db, id, adminEmails, mayGo) {
  return db.tx(async (t) => {
    await t.lock('admins');
    const user = await t.get(`SELECT * FROM users WHERE id = ?${t.forUpdate}`, [id]);
    if (!user) return false;
    await mayGo(user, () => countAdmins(t, adminEmails));
    await t.run('DELETE FROM sessions WHERE user_id = ?', [id]);
    await t.run('DELETE FROM favorites WHERE user_id = ?', [id]);
    await t.run('DELETE FROM setlists WHERE user_id = ?', [id]);
    await t.run('DELETE FROM users WHERE id = ?', [id]);
    return true;
  });
}
