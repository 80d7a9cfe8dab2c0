// The video platform's key as administrators set it from the panel. It is kept sealed in
// the state table (see sealText); the environment's key serves when none was saved. The
// key itself never leaves the service: callers see whether one is set, where it comes
// from and its last four characters.
import { openSealed, sealText } from '../lib/secrets.js';
import { serviceSecret } from '../lib/service-secret.js';

const STATE_KEY = 'youtube_key';
const PURPOSE = 'youtube-api-key';
// The platform's keys are 39 characters of this alphabet; some room around that.
const KEY_SHAPE = /^[A-Za-z0-9_-]{20,100}$/;

export function checkYouTubeKey(text) {
  const key = String(text ?? '').trim();
  if (!key) return { error: 'Paste the API key first.' };
  if (key.length > 100) return { error: 'This is too long to be a YouTube API key.' };
  if (!KEY_SHAPE.test(key)) return { error: 'This is not a YouTube API key: keys are letters, digits, "-" and "_" only, at least 20 of them.' };
  return { key };
}

export function youtubeKeyStore(ctx) {
  if (ctx.youtubeKey) return ctx.youtubeKey;
  const { db, config } = ctx;
  const read = db.prepare('SELECT value FROM state WHERE key = ?').pluck();
  const write = db.prepare('INSERT INTO state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value');
  let secret = null;
  const sealer = () => (secret ??= serviceSecret(config));
  ctx.youtubeKey = {
    // { key, fromEnv } or null when this instance has none.
    current() {
      const sealed = read.get(STATE_KEY);
      const saved = sealed ? openSealed(sealer(), PURPOSE, sealed) : null;
      if (saved) return { key: saved, fromEnv: false };
      const env = config.youtube?.key;
      return env ? { key: env, fromEnv: true } : null;
    },
    save(key) {
      write.run(STATE_KEY, sealText(sealer(), PURPOSE, key));
    },
    status() {
      const found = this.current();
      return found ? { configured: true, last4: found.key.slice(-4), fromEnv: found.fromEnv } : { configured: false, fromEnv: false };
    },
  };
  return ctx.youtubeKey;
}
