// Sessions and one-time tokens (e-mail verification, password reset). Both are kept only
// as hashes of the secrets the member holds.

// Opens a session and ends the member's oldest ones beyond `keep`.
export function open(db, { tokenHash, userId, now, expiresAt, keep }) {
  return db.tx(async (t) => {
    await t.run('INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)', [tokenHash, userId, now, expiresAt]);
    await t.run(`DELETE FROM sessions WHERE user_id = ? AND token_hash NOT IN
      (SELECT token_hash FROM sessions WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?)`, [userId, userId, keep]);
  });
}

// The member behind a live session, or undefined.
export const userFor = (q, tokenHash, now) => q.get(`SELECT u.* FROM sessions s JOIN users u ON u.id = s.user_id
  WHERE s.token_hash = ? AND s.expires_at > ?`, [tokenHash, now]);

export const end = (q, tokenHash) => q.run('DELETE FROM sessions WHERE token_hash = ?', [tokenHash]);

export const endOthers = (q, userId, keepHash) => q.run('DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?', [userId, keepHash]);

export const countOf = (q, userId) => q.value('SELECT COUNT(*) FROM sessions WHERE user_id = ?', [userId]);

export const sweep = (q, now) => q.run('DELETE FROM sessions WHERE expires_at <= ?', [now]);

// Whether this instance makes the sweep due at `now`: true for exactly one of the instances
// asking within `everyMs` of the last sweep, whichever asks first (`slackMs` earlier, so
// timers that drift apart still sweep about once per period).
export async function claimSweep(q, now, everyMs, slackMs = 0) {
  await q.run("INSERT INTO state (key, value) VALUES ('session_sweep', '0') ON CONFLICT (key) DO NOTHING");
  const { changes } = await q.run(
    "UPDATE state SET value = ? WHERE key = 'session_sweep' AND CAST(value AS BIGINT) <= ?",
    [String(now), now - everyMs + slackMs],
  );
  return changes > 0;
}

// A new token of `kind` replaces the member's unused ones of that kind.
export function issueToken(db, { tokenHash, userId, kind, expiresAt }) {
  return db.tx(async (t) => {
    await t.run('DELETE FROM tokens WHERE user_id = ? AND kind = ? AND used_at IS NULL', [userId, kind]);
    await t.run('INSERT INTO tokens (token_hash, user_id, kind, expires_at) VALUES (?, ?, ?, ?)', [tokenHash, userId, kind, expiresAt]);
  });
}

// The token's row while it is unused and unexpired, else undefined.
export const liveToken = (q, tokenHash, kind, now) => q.get(
  'SELECT * FROM tokens WHERE token_hash = ? AND kind = ? AND used_at IS NULL AND expires_at > ?',
  [tokenHash, kind, now],
);

// Marks a live token used and returns its member's id; undefined when unknown, expired or
// already used. One statement, so two uses racing on one link cannot both pass.
export const spendToken = (q, tokenHash, kind, now) => q.value(
  `UPDATE tokens SET used_at = ? WHERE token_hash = ? AND kind = ? AND used_at IS NULL AND expires_at > ?
   RETURNING user_id`,
  [now, tokenHash, kind, now],
);

// Spends a reset link and sets the new password in one transaction; following the
// e-mailed link proves the address, and every other session of the member ends.
// Returns the member's id, or undefined when the link was not (or no longer) valid.
export function resetPassword(db, { tokenHash, passwordHash, keepHash, now }) {
  return db.tx(async (t) => {
    const userId = await spendToken(t, tokenHash, 'reset', now);
    if (!userId) return undefined;
    await t.run('UPDATE users SET password_hash = ?, verified = 1 WHERE id = ?', [passwordHash, userId]);
    await endOthers(t, userId, keepHash);
    return userId;
  });
}
