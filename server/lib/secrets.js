// Passwords, identifiers and one-time tokens.
import crypto from 'node:crypto';
import { promisify } from 'node:util';

const scrypt = promisify(crypto.scrypt);
const SCRYPT = { N: 16384, r: 8, p: 1, maxmem: 64 * 1024 * 1024 };
const KEY_LEN = 32;

export function newId(bytes = 9) {
  return crypto.randomBytes(bytes).toString('base64url');
}

// A fresh secret for a cookie or a link; only its hash is ever stored.
export function newToken() {
  return crypto.randomBytes(32).toString('base64url');
}

export function hashToken(token) {
  return crypto.createHash('sha256').update(String(token)).digest('hex');
}

// Stored form: scrypt$N$r$p$salt$hash, so the cost can be raised later without
// breaking existing accounts.
export async function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const key = await scrypt(password.normalize('NFC'), salt, KEY_LEN, SCRYPT);
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString('base64')}$${key.toString('base64')}`;
}

export async function verifyPassword(password, stored) {
  if (typeof stored !== 'string') return false;
  const parts = stored.split('$');
  if (parts.length !== 6 || parts[0] !== 'scrypt') return false;
  const [, n, r, p, saltText, keyText] = parts;
  const expected = Buffer.from(keyText, 'base64');
  const key = await scrypt(password.normalize('NFC'), Buffer.from(saltText, 'base64'), expected.length, {
    N: Number(n), r: Number(r), p: Number(p), maxmem: SCRYPT.maxmem,
  });
  return crypto.timingSafeEqual(key, expected);
}

// Spends the same time as a real check, so a login for an unknown address cannot be
// told apart by its speed.
let dummyHash = null;
export async function burnPasswordCheck(password) {
  dummyHash ??= await hashPassword('not-a-real-password');
  await verifyPassword(password, dummyHash);
  return false;
}

// Small secrets kept in the database (the video platform's key) are sealed with
// AES-256-GCM under a key derived from the service secret; a copy of the database alone
// reveals nothing, and a changed or tampered value fails to open instead of decrypting
// to garbage. Stored form: v1.<iv>.<tag>.<ciphertext>, each base64url.
function sealingKey(serviceSecret, purpose) {
  return Buffer.from(crypto.hkdfSync('sha256', String(serviceSecret), 'selvaro-sealed-v1', String(purpose), 32));
}

export function sealText(serviceSecret, purpose, text) {
  const iv = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', sealingKey(serviceSecret, purpose), iv);
  cipher.setAAD(Buffer.from(String(purpose)));
  const body = Buffer.concat([cipher.update(String(text), 'utf8'), cipher.final()]);
  return ['v1', iv, cipher.getAuthTag(), body].map((p) => (typeof p === 'string' ? p : p.toString('base64url'))).join('.');
}

// The sealed text, or null when it cannot be opened (other secret, damaged value).
export function openSealed(serviceSecret, purpose, sealed) {
  const parts = typeof sealed === 'string' ? sealed.split('.') : [];
  if (parts.length !== 4 || parts[0] !== 'v1') return null;
  try {
    const [iv, tag, body] = parts.slice(1).map((p) => Buffer.from(p, 'base64url'));
    const decipher = crypto.createDecipheriv('aes-256-gcm', sealingKey(serviceSecret, purpose), iv);
    decipher.setAAD(Buffer.from(String(purpose)));
    decipher.setAuthTag(tag);
    return Buffer.concat([decipher.update(body), decipher.final()]).toString('utf8');
  } catch {
    return null;
  }
}
