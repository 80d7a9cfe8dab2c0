// The video platform's key as administrators set it from the panel. It is kept sealed in
// the state table (see sealText); the environment's key serves when none was saved. The
// key itself never leaves the service: callers see whether one is set, where it comes
// from and its last four characters.
import { openSealed, sealText } from '../lib/secrets.js';
import { serviceSecret } from '../lib/service-secret.js';
import * as state from '../data/state.js';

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

export function createVideoKey(db, config) {
  let secret = null;
  const sealer = () => (secret ??= serviceSecret(config));
  return {
    // { key, fromEnv } or null when this instance has none.
    async current() {
      const sealed = await state.get(db, STATE_KEY);
      const saved = sealed ? openSealed(sealer(), PURPOSE, sealed) : null;
      if (saved) return { key: saved, fromEnv: false };
      const env = config.youtube?.key;
      return env ? { key: env, fromEnv: true } : null;
    },
    async save(key) {
      await state.set(db, STATE_KEY, sealText(sealer(), PURPOSE, key));
    },
    async status() {
      const found = await this.current();
      return found ? { configured: true, last4: found.key.slice(-4), fromEnv: found.fromEnv } : { configured: false, fromEnv: false };
    },
  };
}

export async function videoKeyPlugin(app) {
  app.decorate('youtubeKey', createVideoKey(app.db, app.config));
}
