// Accounts: registration, sign-in and out, the signed-in user, e-mail verification
// and password reset.
import { burnPasswordCheck, hashPassword, hashToken, newId, newToken, verifyPassword } from '../lib/secrets.js';
import { createRateLimiter } from '../lib/rate-limit.js';
import { mailText } from '../lib/mail-texts.js';
import { badRequest, conflict, errorSchema, HttpError, tooMany, unauthorized } from './errors.js';
import { requireUser } from './session.js';
import { countAdmins, createUsers, isAdminUser, LAST_ADMIN_MESSAGE, userSchema } from './users.js';

const VERIFY_TTL_MS = 48 * 3600 * 1000;
const RESET_TTL_MS = 3600 * 1000;

const email = { type: 'string', minLength: 3, maxLength: 254, pattern: '^[^\\s@]+@[^\\s@]+$' };
const password = { type: 'string', minLength: 6, maxLength: 200 };
const lang = { type: 'string', enum: ['en', 'fr'] };
const okSchema = { type: 'object', properties: { ok: { type: 'boolean' } } };
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 409: errorSchema, 429: errorSchema };

export function serviceBase(config, app) {
  if (config.publicUrl) return config.publicUrl;
  const host = config.host === '0.0.0.0' || config.host === '::' ? '127.0.0.1' : config.host;
  return `http://${host}:${app.server.address()?.port ?? config.port}`;
}

export function authRoutes(app, ctx) {
  const { db, config, sessions, mailer } = ctx;
  const users = createUsers(db, config);
  const perMinute = config.rateLimitPerMinute;
  const loginLimit = createRateLimiter({ limit: perMinute, windowMs: 60_000 });
  const mailLimit = createRateLimiter({ limit: Math.max(3, Math.ceil(perMinute / 2)), windowMs: 60_000 });
  // One client trying many addresses (or many reset links) is held back as a whole,
  // not only per address: every failed guess costs a password hash.
  const clientLimit = createRateLimiter({ limit: perMinute * 3, windowMs: 60_000 });

  const q = {
    byEmail: db.prepare('SELECT * FROM users WHERE email = ?'),
    byId: db.prepare('SELECT * FROM users WHERE id = ?'),
    count: db.prepare('SELECT COUNT(*) FROM users').pluck(),
    insert: db.prepare(`INSERT INTO users (id, email, name, password_hash, role, lang, created_at)
      VALUES (@id, @email, @name, @passwordHash, @role, @lang, @createdAt)`),
    setName: db.prepare('UPDATE users SET name = ? WHERE id = ?'),
    setLang: db.prepare('UPDATE users SET lang = ? WHERE id = ?'),
    setPassword: db.prepare('UPDATE users SET password_hash = ? WHERE id = ?'),
    setVerified: db.prepare('UPDATE users SET verified = 1 WHERE id = ?'),
    remove: db.prepare('DELETE FROM users WHERE id = ?'),
    removeSessions: db.prepare('DELETE FROM sessions WHERE user_id = ?'),
    removeFavorites: db.prepare('DELETE FROM favorites WHERE user_id = ?'),
    removeSetlists: db.prepare('DELETE FROM setlists WHERE user_id = ?'),
    insertToken: db.prepare('INSERT INTO tokens (token_hash, user_id, kind, expires_at) VALUES (?, ?, ?, ?)'),
    dropTokens: db.prepare('DELETE FROM tokens WHERE user_id = ? AND kind = ? AND used_at IS NULL'),
    findToken: db.prepare('SELECT * FROM tokens WHERE token_hash = ? AND kind = ?'),
    useToken: db.prepare('UPDATE tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL'),
  };

  // The first account of an empty instance administers it; the count and the insert
  // share one transaction so two simultaneous sign-ups cannot both become it.
  const createAccount = db.transaction((fields) => {
    const role = q.count.get() === 0 ? 'admin' : 'member';
    q.insert.run({ ...fields, role });
    return q.byId.get(fields.id);
  });

  // The last administrator is checked in the same transaction: an instance never ends up
  // with no one left to administer it.
  const removeAccount = db.transaction((user) => {
    if (isAdminUser(user, config) && countAdmins(db, config) <= 1) throw conflict(LAST_ADMIN_MESSAGE);
    const userId = user.id;
    q.removeSessions.run(userId);
    q.removeFavorites.run(userId);
    q.removeSetlists.run(userId);
    q.remove.run(userId);
  });

  function issueToken(userId, kind, ttl) {
    const token = newToken();
    db.transaction(() => {
      q.dropTokens.run(userId, kind);
      q.insertToken.run(hashToken(token), userId, kind, Date.now() + ttl);
    })();
    return token;
  }

  // The token's row while it is unused and unexpired, else null.
  const liveToken = (token, kind) => {
    const row = q.findToken.get(hashToken(token), kind);
    return row && row.used_at === null && row.expires_at > Date.now() ? row : null;
  };
  // Marks a valid token used and returns it; null when unknown, expired or used.
  const spendToken = db.transaction((token, kind) => {
    const row = liveToken(token, kind);
    if (row) q.useToken.run(Date.now(), row.token_hash);
    return row;
  });

  function sendVerification(user) {
    const token = issueToken(user.id, 'verify', VERIFY_TTL_MS);
    const link = `${serviceBase(config, app)}/api/auth/verify?token=${token}`;
    mailer.send(mailText('verify', user, link));
  }

  const limited = (limiter, request, key) => {
    if (!limiter.take(`${request.ip}|${key}`)) throw tooMany();
  };

  app.get('/api/auth/me', {
    schema: { response: { 200: { ...userSchema, nullable: true }, 403: errorSchema } },
  }, async (request) => (request.user ? users.record(request.user) : null));

  app.patch('/api/auth/me', {
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        minProperties: 1,
        properties: { name: { type: 'string', maxLength: 80 }, lang, currentPassword: { type: 'string', maxLength: 200 }, password },
        dependencies: { currentPassword: ['password'] },
      },
      response: { 200: userSchema, ...errors },
    },
  }, async (request) => {
    const user = requireUser(request);
    const body = request.body;
    if (body.password !== undefined) {
      // Accounts made through a sign-in provider have no password yet and may set one.
      if (user.password_hash && !(await verifyPassword(body.currentPassword ?? '', user.password_hash))) {
        throw badRequest('The current password is not correct.');
      }
    }
    const passwordHash = body.password !== undefined ? await hashPassword(body.password) : null;
    db.transaction(() => {
      if (body.name !== undefined) q.setName.run(body.name.trim(), user.id);
      if (body.lang !== undefined) q.setLang.run(body.lang, user.id);
      if (passwordHash) {
        q.setPassword.run(passwordHash, user.id);
        // Whoever knew the old password is signed out everywhere but here.
        sessions.endOthers(request, user.id);
      }
    })();
    return users.record(q.byId.get(user.id));
  });

  app.delete('/api/auth/me', { schema: { response: { 200: okSchema, ...errors } } }, async (request, reply) => {
    const user = requireUser(request);
    // Favourites, playlists, sessions and notifications go with the account; songs stay. The
    // explicit deletes do not lean on the foreign-key setting, and the transaction leaves either
    // the whole account or nothing of it.
    removeAccount(user);
    sessions.forget(reply);
    return { ok: true };
  });

  app.post('/api/auth/register', {
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['email', 'password'],
        properties: { email, password, name: { type: 'string', maxLength: 80 }, lang },
      },
      response: { 200: userSchema, ...errors },
    },
  }, async (request, reply) => {
    const { password: pw, name = '', lang: language = 'en' } = request.body;
    const address = request.body.email.trim();
    if (q.byEmail.get(address)) throw conflict('An account with this email already exists.');
    const passwordHash = await hashPassword(pw);
    let user;
    try {
      user = createAccount({ id: newId(), email: address, name: name.trim(), passwordHash, lang: language, createdAt: Date.now() });
    } catch (err) {
      if (err.code === 'SQLITE_CONSTRAINT_UNIQUE') throw conflict('An account with this email already exists.');
      throw err;
    }
    sendVerification(user);
    sessions.start(reply, user.id);
    return users.record(user);
  });

  app.post('/api/auth/login', {
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['email', 'password'],
        properties: { email: { type: 'string', maxLength: 254 }, password: { type: 'string', maxLength: 200 }, lang },
      },
      response: { 200: userSchema, ...errors },
    },
  }, async (request, reply) => {
    const address = request.body.email.trim();
    // Only failed attempts count, so members signing in and out freely never wait.
    const key = `${request.ip}|${address.toLowerCase()}`;
    const client = `login|${request.ip}`;
    if (loginLimit.blocked(key) || clientLimit.blocked(client)) throw tooMany();
    const user = q.byEmail.get(address);
    const ok = user?.password_hash
      ? await verifyPassword(request.body.password, user.password_hash)
      : await burnPasswordCheck(request.body.password);
    if (!ok) {
      loginLimit.take(key);
      clientLimit.take(client);
      throw unauthorized('Wrong email or password.');
    }
    loginLimit.reset(key);
    if (user.banned) throw new HttpError(403, 'This account has been suspended.', { banned: true });
    // The language the member signs in with becomes their language (e-mails, next devices).
    if (request.body.lang && request.body.lang !== user.lang) q.setLang.run(request.body.lang, user.id);
    sessions.start(reply, user.id);
    return users.record(q.byId.get(user.id));
  });

  app.post('/api/auth/logout', { schema: { response: { 200: okSchema } } }, async (request, reply) => {
    sessions.end(request, reply);
    return { ok: true };
  });

  app.post('/api/auth/resend', { schema: { response: { 200: okSchema, ...errors } } }, async (request) => {
    const user = requireUser(request);
    limited(mailLimit, request, `resend|${user.id}`);
    if (!user.verified) sendVerification(user);
    return { ok: true };
  });

  app.get('/api/auth/verify', {
    schema: { querystring: { type: 'object', properties: { token: { type: 'string', maxLength: 200 } } } },
  }, async (request, reply) => {
    const row = request.query.token ? spendToken(request.query.token, 'verify') : null;
    if (row) q.setVerified.run(row.user_id);
    // A spent or unknown link must not land on "?verified=…": the sign-in page greets
    // any value there as a success.
    return reply.redirect(row ? '/login?verified=1' : '/login?verification=failed');
  });

  app.post('/api/auth/forgot', {
    schema: {
      body: { type: 'object', required: ['email'], properties: { email: { type: 'string', maxLength: 254 } } },
      response: { 200: okSchema, ...errors },
    },
  }, async (request) => {
    const address = request.body.email.trim();
    limited(mailLimit, request, `forgot|${address.toLowerCase()}`);
    limited(clientLimit, request, 'forgot');
    const user = q.byEmail.get(address);
    if (user && !user.banned) {
      const token = issueToken(user.id, 'reset', RESET_TTL_MS);
      const link = `${serviceBase(config, app)}/reset?token=${token}`;
      mailer.send(mailText('reset', user, link));
    }
    // The same answer either way, so the call does not tell which addresses have an account.
    return { ok: true };
  });

  app.post('/api/auth/reset', {
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['token', 'password'],
        properties: { token: { type: 'string', maxLength: 200 }, password },
      },
      response: { 200: okSchema, ...errors },
    },
  }, async (request) => {
    const { token, password: pw } = request.body;
    const invalid = () => badRequest('This reset link is invalid or has expired. Ask for a new one.');
    // Guessing links is limited per client, and a wrong one is refused before any
    // password is hashed.
    const client = `reset|${request.ip}`;
    if (clientLimit.blocked(client)) throw tooMany();
    if (!token || !liveToken(token, 'reset')) {
      clientLimit.take(client);
      throw invalid();
    }
    const passwordHash = await hashPassword(pw);
    db.transaction(() => {
      // Spent only now: two resets racing on one link cannot both pass.
      const row = spendToken(token, 'reset');
      if (!row) throw invalid();
      q.setPassword.run(passwordHash, row.user_id);
      // Following the e-mailed link proves the address.
      q.setVerified.run(row.user_id);
      sessions.endOthers(request, row.user_id);
    })();
    return { ok: true };
  });

  return { users };
}
