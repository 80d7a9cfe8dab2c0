// Server-side sessions behind an HttpOnly cookie. The cookie holds a random token; the
// database holds only its hash, so a copy of the database opens no session. Every request
// learns its member here, before any route runs.
import { hashToken, newToken } from '../lib/secrets.js';
import { bannedError, isAdminUser } from '../lib/access.js';
import { HttpError } from '../lib/errors.js';
import * as sessions from '../data/sessions.js';

export const SESSION_COOKIE = 'selvaro_session';
export const SESSION_TTL_MS = 30 * 24 * 3600 * 1000;
// Devices a member stays signed in on; signing in on one more ends the oldest session.
export const MAX_SESSIONS_PER_USER = 20;
const SWEEP_EVERY_MS = 3600 * 1000;
const SWEEP_SLACK_MS = 60 * 1000;

const UNSAFE_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

// Cookies are Secure when the service is reached over https: set explicitly, or seen
// in the public address.
export const secureCookies = (config) => config.cookieSecure === true || /^https:\/\//i.test(config.publicUrl ?? '');

export function createSessions(db, config) {
  const cookieOptions = {
    path: '/',
    httpOnly: true,
    // Lax: sent same-origin in a browser and on the desktop page's credentialed
    // calls to this loopback host, never on cross-site form posts.
    sameSite: 'lax',
    secure: secureCookies(config),
  };
  const tokenOf = (request) => request.cookies[SESSION_COOKIE];

  return {
    async start(reply, userId) {
      const token = newToken();
      const now = Date.now();
      await sessions.open(db, { tokenHash: hashToken(token), userId, now, expiresAt: now + SESSION_TTL_MS, keep: MAX_SESSIONS_PER_USER });
      reply.setCookie(SESSION_COOKIE, token, { ...cookieOptions, maxAge: SESSION_TTL_MS / 1000 });
    },
    async end(request, reply) {
      const token = tokenOf(request);
      if (token) await sessions.end(db, hashToken(token));
      reply.clearCookie(SESSION_COOKIE, cookieOptions);
    },
    // Drops the cookie only; for when the session rows are already gone.
    forget(reply) {
      reply.clearCookie(SESSION_COOKIE, cookieOptions);
    },
    async userFor(request) {
      const token = tokenOf(request);
      if (!token) return null;
      return (await sessions.userFor(db, hashToken(token), Date.now())) ?? null;
    },
    // The hash of the session making this request ('' without one), to keep it when the
    // member's others end.
    currentHash(request) {
      const token = tokenOf(request);
      return token ? hashToken(token) : '';
    },
    async sweep() {
      await sessions.sweep(db, Date.now());
    },
    // The hourly sweep: of several instances, the first to ask in each hour does it.
    async sweepIfDue() {
      const now = Date.now();
      if (!(await sessions.claimSweep(db, now, SWEEP_EVERY_MS, SWEEP_SLACK_MS))) return false;
      await sessions.sweep(db, now);
      return true;
    },
  };
}

export async function sessionsPlugin(app) {
  const { db, config } = app;
  const store = createSessions(db, config);
  app.decorate('sessions', store);
  app.decorateRequest('user', null);
  app.decorateRequest('isAdmin', false);

  // Expired sessions (and spent rate-limit windows) go hourly, not only at start-up: a
  // long-running service with many sign-ins would otherwise keep every one of them.
  const sweep = async () => {
    try {
      if (await store.sweepIfDue()) await app.sweepLimits();
    } catch (err) {
      app.log.warn({ err }, 'session sweep failed');
    }
  };
  await store.sweep();
  const sweeper = setInterval(sweep, SWEEP_EVERY_MS);
  sweeper.unref();

  app.addHook('onRequest', async (request) => {
    if (!request.url.startsWith('/api/')) return;
    // Calls that change state must come from our own pages: the custom header cannot
    // be sent cross-site without a CORS preflight, which only allowed origins pass.
    if (UNSAFE_METHODS.has(request.method)) {
      if (request.headers['x-requested-with'] !== 'XMLHttpRequest') {
        throw new HttpError(403, 'Missing X-Requested-With header.');
      }
      const origin = request.headers.origin;
      if (origin !== undefined && !app.origins().has(origin)) throw new HttpError(403, 'Origin not allowed.');
    }
    const user = await store.userFor(request);
    if (user) {
      request.user = user;
      request.isAdmin = isAdminUser(user, config);
      if (user.banned && request.url !== '/api/auth/logout') throw bannedError();
    }
  });
  return () => clearInterval(sweeper);
}
