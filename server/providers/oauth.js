// Sign-in providers: where to send the member, and how to read who they are once the
// provider sends them back with a code (the standard authorization-code flow).
import { cleanPlainText } from '../lib/plain-text.js';

export const PROVIDERS = {
  google: {
    authorize: 'https://accounts.google.com/o/oauth2/v2/auth',
    token: 'https://oauth2.googleapis.com/token',
    userinfo: 'https://openidconnect.googleapis.com/v1/userinfo',
    scope: 'openid email profile',
    async identity(endpoints, accessToken) {
      const info = await getJson(endpoints.userinfo, accessToken);
      return { id: String(info.sub), email: info.email, verified: info.email_verified === true, name: cleanPlainText(info.name) };
    },
  },
  github: {
    authorize: 'https://github.com/login/oauth/authorize',
    token: 'https://github.com/login/oauth/access_token',
    userinfo: 'https://api.github.com/user',
    emails: 'https://api.github.com/user/emails',
    scope: 'read:user user:email',
    async identity(endpoints, accessToken) {
      const info = await getJson(endpoints.userinfo, accessToken);
      const emails = await getJson(endpoints.emails, accessToken);
      const primary = Array.isArray(emails) ? emails.find((e) => e.primary) ?? emails[0] : null;
      return { id: String(info.id), email: primary?.email, verified: primary?.verified === true, name: cleanPlainText(info.name || info.login) };
    },
  },
};

async function getJson(url, accessToken) {
  const res = await fetch(url, {
    headers: { Authorization: `Bearer ${accessToken}`, Accept: 'application/json', 'User-Agent': 'Selvaro' },
    signal: AbortSignal.timeout(10_000),
  });
  if (!res.ok) throw new Error(`${url} answered ${res.status}`);
  return res.json();
}

export async function exchangeCode(endpoints, { clientId, clientSecret, code, redirectUri }) {
  const res = await fetch(endpoints.token, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
    body: new URLSearchParams({
      client_id: clientId,
      client_secret: clientSecret,
      code,
      redirect_uri: redirectUri,
      grant_type: 'authorization_code',
    }),
    signal: AbortSignal.timeout(10_000),
  });
  const body = await res.json().catch(() => ({}));
  if (!res.ok || !body.access_token) throw new Error(`token exchange failed (${res.status})`);
  return body.access_token;
}
