import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startService, register, upload, tempDir, listDir, wavBytes, makeClient, spawnService, until } from './helpers.js';

// Starts a multipart upload whose audio part never finishes; resolves with the open
// request once the service has begun writing the file.
async function halfUpload(base, cookie, audioDir) {
  const boundary = 'selvaroBoundary';
  const head = `--${boundary}\r\nContent-Disposition: form-data; name="audio"; filename="big.wav"\r\nContent-Type: audio/wav\r\n\r\n`;
  const req = http.request(`${base}/api/songs`, {
    method: 'POST',
    headers: {
      'Content-Type': `multipart/form-data; boundary=${boundary}`,
      'Content-Length': String(head.length + 4 * 1024 * 1024),
      'X-Requested-With': 'XMLHttpRequest',
      Cookie: cookie,
    },
  });
  req.on('error', () => {});
  req.write(head);
  req.write(wavBytes({ seconds: 8 }));
  await until('the upload to reach the disk', () => listDir(audioDir).some((f) => f.startsWith('.upload-')));
  return req;
}

test('a restart on the same data folder keeps accounts, songs, files, favourites and playlists', async () => {
  const dataDir = tempDir();
  let svc = await startService({ dataDir });
  const admin = await register(svc, 'keeper@example.org', { password: 'keep-me' });
  const song = (await upload(admin)).data;
  await admin.post(`/api/songs/${song.id}/favorite`);
  const list = (await admin.post('/api/setlists', { name: 'Kept' })).data;
  await admin.post(`/api/setlists/${list.id}/songs`, { songId: song.id });
  const etag = (await admin.call('GET', '/api/songs', { raw: true })).headers.get('etag');
  const cookie = [...admin.jar].map(([k, v]) => `${k}=${v}`).join('; ');
  await svc.close();

  // A file renamed into place whose song row never got written is swept at start.
  fs.writeFileSync(path.join(dataDir, 'audio', 'orphan.wav'), wavBytes());
  svc = await startService({ dataDir });
  try {
    const again = makeClient(svc.base);
    for (const part of cookie.split('; ')) again.jar.set(...part.split('='));
    const me = (await again.get('/api/auth/me')).data;
    assert.equal(me.email, 'keeper@example.org', 'the session survives');
    assert.deepEqual(me.favorites, [song.id]);
    assert.deepEqual((await again.get(`/api/songs/${song.id}`)).data, song);
    assert.equal((await again.get('/api/setlists')).data[0].songs[0].id, song.id);
    const same = await again.call('GET', '/api/songs', { headers: { 'If-None-Match': etag }, raw: true });
    assert.equal(same.status, 304, 'the list version is stored, not counted from zero');
    assert.equal((await again.call('GET', song.audioUrl, { raw: true })).status, 200);
    assert.deepEqual(listDir(path.join(dataDir, 'audio')), [`${song.id}.wav`]);
    assert.equal((await svc.client().post('/api/auth/login', { email: 'keeper@example.org', password: 'keep-me' })).status, 200);
  } finally {
    await svc.close();
  }
});

test('an upload cut off by the caller leaves nothing, and the next one succeeds', async () => {
  const svc = await startService();
  try {
    const admin = await register(svc, 'cut@example.org');
    const audioDir = path.join(svc.dataDir, 'audio');
    const req = await halfUpload(svc.base, [...admin.jar].map(([k, v]) => `${k}=${v}`).join('; '), audioDir);
    req.destroy();
    await until('the partial file to go', () => listDir(audioDir).length === 0);
    assert.deepEqual((await admin.get('/api/songs')).data, []);
    assert.equal((await upload(admin)).status, 201);
  } finally {
    await svc.close();
  }
});

test('a crash mid-upload leaves nothing half-written after the restart', async () => {
  const dataDir = tempDir();
  const { child, base } = await spawnService({ SELVARO_DATA: dataDir });
  try {
    const admin = makeClient(base);
    assert.equal((await admin.post('/api/auth/register', { email: 'crash@example.org', password: 'secret1' })).status, 200);
    const audioDir = path.join(dataDir, 'audio');
    const req = await halfUpload(base, [...admin.jar].map(([k, v]) => `${k}=${v}`).join('; '), audioDir);
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGKILL');
    await exited;
    req.destroy();
    assert.ok(listDir(audioDir).length > 0, 'the crash left a partial file');
  } finally {
    child.kill('SIGKILL');
  }
  const svc = await startService({ dataDir });
  try {
    // The sweep runs once the port is ours, beside the first calls.
    await until('the leftovers to go', () => listDir(path.join(dataDir, 'audio')).length === 0);
    assert.deepEqual((await svc.client().get('/api/songs')).data, []);
  } finally {
    await svc.close();
  }
});

test('started by the desktop window, the service ends with it: the end of its input stops it cleanly', async () => {
  const { child, base } = await spawnService({ SELVARO_DATA: tempDir(), SELVARO_STOP_WITH_PARENT: '1' }, { stdin: 'pipe' });
  try {
    assert.equal((await fetch(`${base}/api/songs`)).status, 200);
    const exited = new Promise((r) => child.once('exit', (code) => r(code)));
    child.stdin.end(); // what the window's end, however abrupt, does to the pipe
    const late = new Promise((_, reject) => setTimeout(() => reject(new Error('still running 30 s after its input ended')), 30_000).unref());
    assert.equal(await Promise.race([exited, late]), 0);
  } finally {
    child.kill('SIGKILL');
  }
});
