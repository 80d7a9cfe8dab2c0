import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startService, tempDir } from './helpers.js';

// The desktop shell's probe: one HTTP/1.0 request, one read of at most 512 bytes.
function probe(base) {
  const { port } = new URL(base);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), '127.0.0.1', () => socket.write('GET / HTTP/1.0\r\nHost: localhost:3000\r\n\r\n'));
    socket.once('data', (d) => { resolve(d.subarray(0, 512).toString('latin1')); socket.destroy(); });
    socket.once('error', reject);
  });
}

test('the interface: start page for in-app paths, JSON 404 under /api/, and an HTML answer to the probe', async () => {
  const clientDir = tempDir('selvaro-client-');
  fs.mkdirSync(path.join(clientDir, 'assets'));
  fs.writeFileSync(path.join(clientDir, 'index.html'), '<!doctype html><title>Selvaro start page</title>');
  fs.writeFileSync(path.join(clientDir, 'assets', 'app-1a2b.js'), 'console.log(1)');
  const svc = await startService({ config: { clientDir } });
  try {
    const c = svc.client();
    for (const url of ['/', '/library', '/song/abc?setlist=x&i=0', '/login?verified=1']) {
      const res = await c.call('GET', url, { raw: true });
      assert.equal(res.status, 200, url);
      assert.match(await res.text(), /Selvaro start page/, url);
      assert.equal(res.headers.get('cache-control'), 'no-cache', url);
    }
    const asset = await c.call('GET', '/assets/app-1a2b.js', { raw: true });
    assert.match(asset.headers.get('cache-control'), /immutable/);
    for (const url of ['/api/nothing-here', '/api', '/audio/missing.wav', '/updates/latest.json']) {
      const res = await c.get(url);
      assert.deepEqual([res.status, typeof res.data.error], [404, 'string'], url);
    }
    const answer = await probe(svc.base);
    assert.ok(answer.includes('HTTP/1') && answer.includes('text/html'), answer);
  } finally {
    await svc.close();
  }

  const bare = await startService({ config: { clientDir: tempDir('selvaro-unbuilt-') } });
  try {
    const answer = await probe(bare.base);
    assert.ok(answer.includes('HTTP/1') && answer.includes('text/html'), 'alive even before the interface is built');
  } finally {
    await bare.close();
  }
});

test('the interface files go out as built: the precompressed copy the client accepts, with Vary and the cache rule', async () => {
  const zlib = await import('node:zlib');
  const clientDir = tempDir('selvaro-client-');
  fs.mkdirSync(path.join(clientDir, 'assets'));
  const script = 'export const chords = ' + JSON.stringify(Array.from({ length: 400 }, (_, i) => `C${i}`)) + ';\n';
  fs.writeFileSync(path.join(clientDir, 'index.html'), '<!doctype html><title>Selvaro start page</title>');
  fs.writeFileSync(path.join(clientDir, 'assets', 'index-9f8e.js'), script);
  // Marked copies: an answer taken from them cannot have been compressed on the fly.
  fs.writeFileSync(path.join(clientDir, 'assets', 'index-9f8e.js.br'), zlib.brotliCompressSync(script + '// br\n'));
  fs.writeFileSync(path.join(clientDir, 'assets', 'index-9f8e.js.gz'), zlib.gzipSync(script + '// gz\n'));
  const svc = await startService({ config: { clientDir } });
  try {
    const c = svc.client();
    for (const [accept, encoding, mark] of [
      ['br, gzip', 'br', '// br'],
      ['gzip, deflate', 'gzip', '// gz'],
      ['identity', null, null],
    ]) {
      const res = await c.call('GET', '/assets/index-9f8e.js', { raw: true, headers: { 'accept-encoding': accept } });
      const body = await res.text(); // fetch undoes the encoding it was sent
      assert.equal(res.status, 200, accept);
      assert.equal(res.headers.get('content-encoding'), encoding, accept);
      assert.match(res.headers.get('vary') ?? '', /accept-encoding/i, accept);
      assert.match(res.headers.get('content-type'), /javascript/, accept);
      assert.equal(res.headers.get('cache-control'), 'public, max-age=31536000, immutable', accept);
      assert.equal(body, mark ? script + mark + '\n' : script, accept);
    }
  } finally {
    await svc.close();
  }
});
