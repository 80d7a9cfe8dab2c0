// Server-side sessions behind an HttpOnly cookie. The cookie holds a random token;
// the database holds only its hash, so a copy of the database opens no session.
import { hashToken, newToken } from '../lib/secrets.js';
import { forbidden, HttpError, unauthorized } from './errors.js';

export const SESSION_COOKIE = 'selvaro_session';
const SESSION_TTL_MS = 30 * 24 * 3600 * 1000;
// Devices a member stays signed in on; signing in on one more ends the oldest session.
export const MAX_SESSIONS_PER_USER = 20;

// Cookies are Secure when the service is reached over https: set explicitly, or seen
// in the public address.
export const secureCookies = (config) => config.cookieSecure === true || /^https:\/\//i.test(config.publicUrl ?? '');

export function createSessions(db, config) {
  const insert = db.prepare('INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)');
  const lookup = db.prepare(`SELECT u.* FROM sessions s JOIN users u ON u.id = s.user_id
    WHERE s.token_hash = ? AND s.expires_at > ?`);
  const remove = db.prepare('DELETE FROM sessions WHERE token_hash = ?');
  const removeOthers = db.prepare('DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?');
  const removeExpired = db.prepare('DELETE FROM sessions WHERE expires_at <= ?');
  const removeOldest = db.prepare(`DELETE FROM sessions WHERE user_id = @userId AND token_hash NOT IN
    (SELECT token_hash FROM sessions WHERE user_id = @userId ORDER BY created_at DESC, rowid DESC LIMIT @keep)`);
  const open = db.transaction((tokenHash, userId, now) => {
    insert.run(tokenHash, userId, now, now + SESSION_TTL_MS);
    removeOldest.run({ userId, keep: MAX_SESSIONS_PER_USER });
  });

  const cookieOptions = {
    path: '/',
    httpOnly: true,
    // Lax: sent same-origin in a browser and on the desktop page's credentialed
    // calls to this loopback host, never on cross-site form posts.
    sameSite: 'lax',
    secure: secureCookies(config),
  };

  return {
    start(reply, userId) {
      const token = newToken();
      const now = Date.now();
      open(hashToken(token), userId, now);
      reply.setCookie(SESSION_COOKIE, token, { ...cookieOptions, maxAge: SESSION_TTL_MS / 1000 });
    },
    end(request, reply) {
      const token = request.cookies[SESSION_COOKIE];
      if (token) remove.run(hashToken(token));
      reply.clearCookie(SESSION_COOKIE, cookieOptions);
    },
    // Drops the cookie only; for when the session rows are already gone.
    forget(reply) {
      reply.clearCookie(SESSION_COOKIE, cookieOptions);
    },
    userFor(request) {
      const token = request.cookies[SESSION_COOKIE];
      if (!token) return null;
      return lookup.get(hashToken(token), Date.now()) ?? null;
    },
    // Ends every session of the user but the one making this request.
    endOthers(request, userId) {
      const token = request.cookies[SESSION_COOKIE];
      removeOthers.run(userId, token ? hashToken(token) : '');
    },
    sweep() {
      removeExpired.run(Date.now());
    },
  };
}

export function requireUser(request) {
  if (!request.user) throw unauthorized();
  return request.user;
}

export function requireAdmin(request) {
  const user = requireUser(request);
  if (!request.isAdmin) throw forbidden();
  return user;
}

export const bannedError = () => new HttpError(403, 'This account has been suspended.', { banned: true });
