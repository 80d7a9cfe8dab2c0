// Accounts: registration, sign-in and out, the signed-in user, e-mail verification
// and password reset.
import { burnPasswordCheck, hashPassword, hashToken, newId, newToken, verifyPassword } from '../lib/secrets.js';
import { mailText } from '../lib/mail-texts.js';
import { badRequest, conflict, errorSchema, HttpError, tooMany, unauthorized } from '../lib/errors.js';
import { isAdminUser, LAST_ADMIN_MESSAGE, MEMBERS, requireUser } from '../lib/access.js';
import { isUniqueViolation } from '../db/index.js';
import * as users from '../data/users.js';
import * as sessionData from '../data/sessions.js';

const VERIFY_TTL_MS = 48 * 3600 * 1000;
const RESET_TTL_MS = 3600 * 1000;

const email = { type: 'string', minLength: 3, maxLength: 254, pattern: '^[^\\s@]+@[^\\s@]+$' };
const password = { type: 'string', minLength: 6, maxLength: 200 };
const lang = { type: 'string', enum: ['en', 'fr'] };
const okSchema = { type: 'object', properties: { ok: { type: 'boolean' } } };
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 409: errorSchema, 429: errorSchema };

// The user record the interface reads.
export async function userRecord(db, user, config) {
  return {
    id: user.id,
    name: user.name,
    email: user.email,
    role: isAdminUser(user, config) ? 'admin' : 'member',
    verified: user.verified === 1,
    lang: user.lang,
    oauth: user.oauth,
    createdAt: Number(user.created_at),
    favorites: await users.favoriteIds(db, user.id),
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

export function serviceBase(config, app) {
  if (config.publicUrl) return config.publicUrl;
  const host = config.host === '0.0.0.0' || config.host === '::' ? '127.0.0.1' : config.host;
  return `http://${host}:${app.server.address()?.port ?? config.port}`;
}

export function authRoutes(app) {
  const { db, config, sessions, mailer } = app;
  const record = (user) => userRecord(db, user, config);
  const perMinute = config.rateLimitPerMinute;
  const loginLimit = app.limiter({ name: 'login', limit: perMinute, windowMs: 60_000 });
  const mailLimit = app.limiter({ name: 'mail', limit: Math.max(3, Math.ceil(perMinute / 2)), windowMs: 60_000 });
  // One client trying many addresses (or many reset links) is held back as a whole,
  // not only per address: every failed guess costs a password hash.
  const clientLimit = app.limiter({ name: 'client', limit: perMinute * 3, windowMs: 60_000 });
  // Each sign-up costs a password hash and sends a mail: one client gets as many a minute as
  // failed sign-ins, and one address gets a few verification mails an hour, however many
  // clients or sessions ask for them.
  const registerLimit = app.limiter({ name: 'register', limit: perMinute, windowMs: 60_000 });
  const verifyMailLimit = app.limiter({ name: 'verify-mail', limit: Math.max(3, Math.ceil(perMinute / 2)), windowMs: 3600_000 });
  const addressKey = (address) => `verify|${String(address).trim().toLowerCase()}`;

  // false when the address has had its share of verification mails for now.
  async function sendVerification(user) {
    if (!(await verifyMailLimit.take(addressKey(user.email)))) return false;
    const token = newToken();
    await sessionData.issueToken(db, { tokenHash: hashToken(token), userId: user.id, kind: 'verify', expiresAt: Date.now() + VERIFY_TTL_MS });
    const link = `${serviceBase(config, app)}/api/auth/verify?token=${token}`;
    mailer.send(mailText('verify', user, link));
    return true;
  }

  const limited = async (limiter, request, key) => {
    if (!(await limiter.take(`${request.ip}|${key}`))) throw tooMany();
  };

  app.get('/api/auth/me', {
    schema: { response: { 200: { ...userSchema, nullable: true }, 403: errorSchema } },
  }, async (request) => (request.user ? record(request.user) : null));

  app.patch('/api/auth/me', {
    config: MEMBERS,
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        minProperties: 1,
        properties: { name: { type: 'string', maxLength: 80, plainText: 'line' }, lang, currentPassword: { type: 'string', maxLength: 200 }, password },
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
    const passwordHash = body.password !== undefined ? await hashPassword(body.password) : undefined;
    // Whoever knew the old password is signed out everywhere but here.
    const updated = await users.update(db, user.id, { name: body.name?.trim(), lang: body.lang, passwordHash }, sessions.currentHash(request));
    return record(updated);
  });

  app.delete('/api/auth/me', { config: MEMBERS, schema: { response: { 200: okSchema, ...errors } } }, async (request, reply) => {
    const user = requireUser(request);
    // The last administrator is checked in the same transaction: an instance never ends up
    // with no one left to administer it.
    await users.remove(db, user.id, config.adminEmails, async (fresh, countAdmins) => {
      if (isAdminUser(fresh, config) && Number(await countAdmins()) <= 1) throw conflict(LAST_ADMIN_MESSAGE);
    });
    sessions.forget(reply);
    return { ok: true };
  });

  app.post('/api/auth/register', {
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['email', 'password'],
        properties: { email, password, name: { type: 'string', maxLength: 80, plainText: 'line' }, lang },
      },
      response: { 200: userSchema, ...errors },
    },
  }, async (request, reply) => {
    const { password: pw, name = '', lang: language = 'en' } = request.body;
    const address = request.body.email.trim();
    await limited(registerLimit, request, 'register');
    if (await verifyMailLimit.blocked(addressKey(address))) throw tooMany();
    if (await users.byEmail(db, address)) throw conflict('An account with this email already exists.');
    const passwordHash = await hashPassword(pw);
    let user;
    try {
      user = await users.create(db, { id: newId(), email: address, name: name.trim(), passwordHash, lang: language, createdAt: Date.now() });
    } catch (err) {
      if (isUniqueViolation(err)) throw conflict('An account with this email already exists.');
      throw err;
    }
    await sendVerification(user);
    await sessions.start(reply, user.id);
    return record(user);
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
    if ((await loginLimit.blocked(key)) || (await clientLimit.blocked(client))) throw tooMany();
    const user = await users.byEmail(db, address);
    const ok = user?.password_hash
      ? await verifyPassword(request.body.password, user.password_hash)
      : await burnPasswordCheck(request.body.password);
    if (!ok) {
      await loginLimit.take(key);
      await clientLimit.take(client);
      throw unauthorized('Wrong email or password.');
    }
    await loginLimit.reset(key);
    if (user.banned) throw new HttpError(403, 'This account has been suspended.', { banned: true });
    // The language the member signs in with becomes their language (e-mails, next devices).
    if (request.body.lang && request.body.lang !== user.lang) await users.setLang(db, user.id, request.body.lang);
    await sessions.start(reply, user.id);
    return record(await users.byId(db, user.id));
  });

  app.post('/api/auth/logout', { schema: { response: { 200: okSchema } } }, async (request, reply) => {
    await sessions.end(request, reply);
    return { ok: true };
  });

  app.post('/api/auth/resend', { config: MEMBERS, schema: { response: { 200: okSchema, ...errors } } }, async (request) => {
    const user = requireUser(request);
    await limited(mailLimit, request, `resend|${user.id}`);
    if (!user.verified && !(await sendVerification(user))) throw tooMany();
    return { ok: true };
  });

  app.get('/api/auth/verify', {
    schema: { querystring: { type: 'object', properties: { token: { type: 'string', maxLength: 200 } } } },
  }, async (request, reply) => {
    const userId = request.query.token ? await sessionData.spendToken(db, hashToken(request.query.token), 'verify', Date.now()) : undefined;
    if (userId) await users.setVerified(db, userId);
    // A spent or unknown link must not land on "?verified=…": the sign-in page greets
    // any value there as a success.
    return reply.redirect(userId ? '/login?verified=1' : '/login?verification=failed');
  });

  app.post('/api/auth/forgot', {
    schema: {
      body: { type: 'object', required: ['email'], properties: { email: { type: 'string', maxLength: 254 } } },
      response: { 200: okSchema, ...errors },
    },
  }, async (request) => {
    const address = request.body.email.trim();
    await limited(mailLimit, request, `forgot|${address.toLowerCase()}`);
    await limited(clientLimit, request, 'forgot');
    const user = await users.byEmail(db, address);
    if (user && !user.banned) {
      const token = newToken();
      await sessionData.issueToken(db, { tokenHash: hashToken(token), userId: user.id, kind: 'reset', expiresAt: Date.now() + RESET_TTL_MS });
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
    if (await clientLimit.blocked(client)) throw tooMany();
    if (!token || !(await sessionData.liveToken(db, hashToken(token), 'reset', Date.now()))) {
      await clientLimit.take(client);
      throw invalid();
    }
    const passwordHash = await hashPassword(pw);
    // Spent only now, in one transaction with the new password: two resets racing on one
    // link cannot both pass.
    const userId = await sessionData.resetPassword(db, { tokenHash: hashToken(token), passwordHash, keepHash: sessions.currentHash(request), now: Date.now() });
    if (!userId) throw invalid();
    return { ok: true };
  });
}
