import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ENGINE, makeClient, spawnService, tempDir, until } from './helpers.js';

const modeOf = (file) => fs.lstatSync(file).mode & 0o777;

// Every folder and file below `dir` with its mode, links left out.
function modes(dir) {
  const out = {};
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isSymbolicLink()) continue;
      out[path.relative(dir, file)] = modeOf(file);
      if (entry.isDirectory()) walk(file);
    }
  };
  out['.'] = modeOf(dir);
  walk(dir);
  return out;
}

test('the data folder is private: old files are fixed at start, new ones are made private', async () => {
  // A folder as an older version left it: readable by everyone, with a live mail in it.
  const dataDir = tempDir();
  fs.chmodSync(dataDir, 0o755);
  fs.mkdirSync(path.join(dataDir, 'outbox'), { mode: 0o755 });
  fs.chmodSync(path.join(dataDir, 'outbox'), 0o755);
  const oldMail = path.join(dataDir, 'outbox', '1700000000000-old.eml');
  fs.writeFileSync(oldMail, 'To: a@example.org\r\n\r\nhttp://x/reset?token=abc\r\n', { mode: 0o644 });
  fs.chmodSync(oldMail, 0o644);
  // A link to somewhere else is neither followed nor changed.
  const elsewhere = path.join(tempDir(), 'shared.txt');
  fs.writeFileSync(elsewhere, 'not ours');
  fs.chmodSync(elsewhere, 0o644);
  fs.symlinkSync(elsewhere, path.join(dataDir, 'link.txt'));

  const { child, base } = await spawnService({ SELVARO_DATA: dataDir });
  try {
    const c = makeClient(base);
    const reg = await c.post('/api/auth/register', { email: 'private@example.org', password: 'secret1', name: 'P' });
    assert.equal(reg.status, 200);
    await until('the verification mail', () => fs.readdirSync(path.join(dataDir, 'outbox')).filter((f) => f.endsWith('.eml')).length === 2);
    // The service still reads what it made private.
    const list = await c.get('/api/admin/outbox');
    assert.equal(list.status, 200);
    assert.equal((await c.get(`/api/admin/outbox/${list.data[1]}`)).status, 200);

    const found = modes(dataDir);
    // On PostgreSQL the database is elsewhere; the folder still holds the files.
    const database = ENGINE === 'sqlite' ? ['selvaro.db', 'selvaro.db-wal', 'selvaro.db-shm'] : [];
    for (const name of [...database, 'audio', 'outbox']) assert.ok(name in found, `${name} exists`);
    const wrong = Object.entries(found).filter(([name, mode]) => {
      const folder = fs.lstatSync(path.join(dataDir, name)).isDirectory();
      return mode !== (folder ? 0o700 : 0o600);
    });
    assert.deepEqual(wrong, [], 'folders 0700 and files 0600');
    assert.equal(modeOf(elsewhere), 0o644);
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
  }
});
