// The service secret that sealed values in the database are derived from. A deployment
// sets it in SELVARO_SECRET; otherwise one is made once, at random, and kept beside the
// database in a file only this user can read, so a copy of selvaro.db alone opens nothing.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export function serviceSecret(config) {
  if (config.secret) return config.secret;
  const file = path.join(config.dataDir, 'service-secret');
  try {
    const text = fs.readFileSync(file, 'utf8').trim();
    if (text.length >= 32) return text;
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const secret = crypto.randomBytes(32).toString('base64url');
  // Written under a temporary name and linked in, so two services starting together
  // agree on the first one written.
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, secret + '\n', { mode: 0o600 });
  try {
    fs.linkSync(tmp, file);
  } catch (err) {
    if (err.code !== 'EEXIST') throw err;
  } finally {
    fs.rmSync(tmp, { force: true });
  }
  return fs.readFileSync(file, 'utf8').trim();
}
