// Sign-in through a provider. The start sends the browser to the provider with a
// random state that is also kept in a short-lived cookie; the return is accepted only
// when both match, so nobody can sign a member into someone else's account.
import crypto from 'node:crypto';
import { exchangeCode, PROVIDERS } from '../providers/oauth.js';
import { newId, newToken } from '../lib/secrets.js';
import { errorSchema, HttpError, notFound } from '../lib/errors.js';
import { serviceBase } from './auth.js';
import { secureCookies } from '../plugins/sessions.js';
import * as users from '../data/users.js';

const STATE_COOKIE = 'selvaro_oauth';
const PROVIDER_NAMES = { google: 'Google', github: 'GitHub' };
const RETURN_COOKIE = 'selvaro_oauth_return';
const params = { type: 'object', required: ['provider'], properties: { provider: { type: 'string', maxLength: 20 } } };

// Written out by hand: URL.origin is "null" for our own scheme.
const originOf = (url) => {
  try {
    const u = new URL(url);
    return `${u.protocol}//${u.host}`;
  } catch {
    return null;
  }
};

const sameText = (a, b) => {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
};

export function oauthRoutes(app) {
  const { db, config, sessions, origins } = app;

  const providerOf = (name) => {
    const flow = PROVIDERS[name];
    if (!flow) throw notFound(`Unknown sign-in provider "${name}".`);
    const creds = config.oauth[name];
    if (!creds) {
      // Members read this; how to configure a provider is the operator's documentation.
      const message = `Signing in with ${PROVIDER_NAMES[name]} is not available here. Use your email and password instead.`;
      throw new HttpError(503, message, { hint: message });
    }
    return { flow, creds, endpoints: { ...flow, ...(creds.endpoints || {}) } };
  };
  const redirectUri = (name) => `${serviceBase(config, app)}/api/auth/oauth/${name}/callback`;
  const stateCookie = { path: '/api/auth/oauth', httpOnly: true, sameSite: 'lax', secure: secureCookies(config) };

  app.get('/api/auth/oauth/:provider', { schema: { params, response: { 404: errorSchema, 503: errorSchema } } }, async (request, reply) => {
    const name = request.params.provider;
    const { creds, endpoints } = providerOf(name);
    const state = newToken();
    reply.setCookie(STATE_COOKIE, `${name}.${state}`, { ...stateCookie, maxAge: 600 });
    // The desktop window starts here from its embedded page: remember to send it back
    // there, but only ever to an allowed origin.
    const from = originOf(request.headers.referer);
    if (from && origins().has(from)) reply.setCookie(RETURN_COOKIE, from, { ...stateCookie, maxAge: 600 });
    else reply.clearCookie(RETURN_COOKIE, stateCookie);
    const url = new URL(endpoints.authorize);
    url.search = new URLSearchParams({
      client_id: creds.clientId,
      redirect_uri: redirectUri(name),
      response_type: 'code',
      scope: endpoints.scope,
      state,
    }).toString();
    return reply.redirect(url.toString());
  });

  app.get('/api/auth/oauth/:provider/callback', {
    schema: {
      params,
      querystring: { type: 'object', properties: { code: { type: 'string', maxLength: 2048 }, state: { type: 'string', maxLength: 200 } } },
    },
  }, async (request, reply) => {
    const name = request.params.provider;
    const { flow, creds, endpoints } = providerOf(name);
    const expected = request.cookies[STATE_COOKIE] ?? '';
    const back = request.cookies[RETURN_COOKIE];
    const home = back && origins().has(back) ? `${back}/` : '/';
    reply.clearCookie(STATE_COOKIE, stateCookie);
    reply.clearCookie(RETURN_COOKIE, stateCookie);
    const { code, state } = request.query;
    if (!code || !state || !sameText(expected, `${name}.${state}`)) return reply.redirect('/login?oauth=failed');
    let user;
    try {
      const token = await exchangeCode(endpoints, { clientId: creds.clientId, clientSecret: creds.clientSecret, code, redirectUri: redirectUri(name) });
      // The account is found, linked by e-mail only when the provider vouches for the
      // address, or made.
      user = await users.forProvider(db, name, await flow.identity(endpoints, token), { id: newId(), createdAt: Date.now() });
    } catch (err) {
      request.log.warn({ err }, 'sign-in provider failed');
      return reply.redirect('/login?oauth=failed');
    }
    if (!user) return reply.redirect('/login?oauth=unverified');
    if (user.banned) return reply.redirect('/login?banned=1');
    await sessions.start(reply, user.id);
    return reply.redirect(home);
  });
}
