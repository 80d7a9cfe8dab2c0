// Settings of the song service, read once from the environment at start-up.
// Nothing secret has a default: a feature whose secret is missing is simply off.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const list = (text) => (text || '').split(',').map((s) => s.trim()).filter(Boolean);

function intSetting(env, name, fallback, { min = 0, max = Number.MAX_SAFE_INTEGER } = {}) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < min || n > max) {
    throw new Error(`${name} must be an integer between ${min} and ${max} (got "${raw}")`);
  }
  return n;
}

export const EMBEDDED_ORIGIN = 'selvaro://selvaro.localhost';

export function loadConfig(env = process.env, cwd = process.cwd()) {
  const port = intSetting(env, 'PORT', 3000, { max: 65535 });
  const host = env.HOST || '127.0.0.1';
  const dataDir = path.resolve(cwd, env.SELVARO_DATA || 'data');
  // Recordings, and the outbox of e-mails in its outbox/ folder: in the data folder by
  // default; a folder every instance mounts when several share one database.
  const sharedDir = env.SELVARO_AUDIO_DIR ? path.resolve(cwd, env.SELVARO_AUDIO_DIR) : null;
  const provider = (prefix) => {
    const id = env[`SELVARO_${prefix}_CLIENT_ID`] || '';
    const secret = env[`SELVARO_${prefix}_CLIENT_SECRET`] || '';
    return id && secret ? { clientId: id, clientSecret: secret } : null;
  };
  return {
    port,
    host,
    dataDir,
    audioDir: sharedDir ?? path.join(dataDir, 'audio'),
    sharedFiles: sharedDir !== null,
    outboxDir: sharedDir ? path.join(sharedDir, 'outbox') : path.join(dataDir, 'outbox'),
    // PostgreSQL (postgres://user:password@host/db) for a hosted service with several
    // instances; without it, SQLite in the data folder.
    databaseUrl: env.SELVARO_DATABASE_URL || '',
    databasePoolSize: intSetting(env, 'SELVARO_DATABASE_POOL', 10, { min: 1, max: 1000 }),
    // Addresses of the reverse proxies in front of the service (e.g. 127.0.0.1 for nginx on
    // the same machine): only their X-Forwarded-For is believed, so rate limits count the
    // real client rather than the proxy.
    trustProxy: list(env.SELVARO_TRUST_PROXY),
    // The built interface beside this service, wherever it was started from.
    clientDir: env.SELVARO_CLIENT_DIR ? path.resolve(cwd, env.SELVARO_CLIENT_DIR) : path.join(REPO_ROOT, 'client', 'dist'),
    adminEmails: new Set(list(env.SELVARO_ADMIN_EMAILS).map((e) => e.toLowerCase())),
    extraOrigins: list(env.SELVARO_ORIGINS).map((o) => o.replace(/\/+$/, '')),
    uploadLimitBytes: intSetting(env, 'SELVARO_UPLOAD_LIMIT_MB', 50, { min: 1, max: 4096 }) * 1024 * 1024,
    // How long a deleted song stays hidden, and can be brought back, before it is removed for
    // good: the interface offers Undo for 10 s, and the call that undoes may arrive late.
    songRemovalDelayMs: intSetting(env, 'SELVARO_SONG_REMOVAL_DELAY_MS', 15_000, { min: 0, max: 24 * 3600 * 1000 }),
    // The public address used in e-mailed links and OAuth redirects; by default the
    // address the service listens on.
    publicUrl: (env.SELVARO_PUBLIC_URL || '').replace(/\/+$/, ''),
    oauth: {
      google: provider('GOOGLE'),
      github: provider('GITHUB'),
    },
    // Outgoing mail: an SMTP address such as smtps://user:password@mail.example.org:465.
    // Without one, e-mails are kept in the outbox for administrators.
    smtp: env.SELVARO_SMTP_URL ? { url: env.SELVARO_SMTP_URL, from: env.SELVARO_MAIL_FROM || '' } : null,
    // Seals small secrets kept in the database; made at random in the data folder when unset.
    secret: env.SELVARO_SECRET || '',
    // The video platform's data API: without a key, video search and import are off.
    // The base address is a setting so tests can point it at a loopback stand-in.
    youtube: {
      key: env.SELVARO_YOUTUBE_KEY || '',
      base: (env.SELVARO_YOUTUBE_BASE || '').replace(/\/+$/, ''),
      timeoutMs: intSetting(env, 'SELVARO_YOUTUBE_TIMEOUT_MS', 10_000, { min: 100, max: 120_000 }),
    },
    // Failed sign-ins per minute for one client address and e-mail; reset mails get half.
    rateLimitPerMinute: intSetting(env, 'SELVARO_RATE_LIMIT', 10, { min: 1 }),
    demo: env.SELVARO_DEMO !== '0',
    // Session cookie attributes. Lax works both same-origin and from the desktop's
    // embedded page on this loopback host. Secure only makes sense behind https: it is
    // on by itself when the public address is https, and can be forced here.
    cookieSecure: env.SELVARO_COOKIE_SECURE === '1',
    logLevel: env.SELVARO_LOG || 'warn',
  };
}

// Origins allowed to make credentialed and state-changing calls.
export function allowedOrigins(config, port) {
  const own = [`http://127.0.0.1:${port}`, `http://localhost:${port}`];
  if (config.host !== '127.0.0.1' && config.host !== 'localhost' && config.host !== '0.0.0.0') {
    own.push(`http://${config.host}:${port}`);
  }
  return new Set([...own, EMBEDDED_ORIGIN, ...config.extraOrigins]);
}
