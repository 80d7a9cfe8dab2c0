// The built interface at "/" (its start page for every in-app path) and the
// recordings under "/audio/", with byte ranges so the player can seek.
import fs from 'node:fs';
import path from 'node:path';
import fastifyStatic from '@fastify/static';
import { AUDIO_TYPES } from '../songs/audio-type.js';

// The byte range a Range header asks for, as [first, last] within a file of `size`
// bytes; null for the whole file; 'unsatisfiable' for a range that is malformed or lies
// outside the file. Several ranges at once are answered with the whole file, which the
// standard allows and no player needs otherwise.
export function byteRange(header, size) {
  if (header === undefined) return null;
  const m = /^bytes=\s*(\d*)\s*-\s*(\d*)\s*$/i.exec(header);
  if (!m) return /^bytes=[\d\s,-]+$/i.test(header) && header.includes(',') ? null : 'unsatisfiable';
  const [, a, b] = m;
  if (a === '' && b === '') return 'unsatisfiable';
  if (a === '') {
    // The last N bytes; more than the file holds means all of it.
    const n = Number(b);
    if (n === 0 || size === 0) return 'unsatisfiable';
    return [Math.max(0, size - n), size - 1];
  }
  const first = Number(a);
  const last = b === '' ? size - 1 : Math.min(Number(b), size - 1);
  if (first >= size || (b !== '' && Number(b) < first)) return 'unsatisfiable';
  return [first, last];
}

export async function fileRoutes(app) {
  const { config, audioDir } = app;
  const clientDir = config.clientDir;
  const hasClient = fs.existsSync(path.join(clientDir, 'index.html'));

  // Recordings: only names this service gave (id.extension), never a path.
  const recordingName = new RegExp(`^[\\w-]+\\.(${Object.keys(AUDIO_TYPES).join('|')})$`);
  app.get('/audio/:name', { compress: false }, async (request, reply) => {
    const { name } = request.params;
    const match = recordingName.exec(name);
    if (!match) return reply.code(404).send({ error: 'Not found.' });
    const file = path.join(audioDir, name);
    let size;
    try {
      size = (await fs.promises.stat(file)).size;
    } catch {
      return reply.code(404).send({ error: 'Not found.' });
    }
    reply.header('Accept-Ranges', 'bytes');
    // A recording never changes under its name: a new upload gets a new name.
    reply.header('Cache-Control', 'public, max-age=31536000, immutable');
    const range = byteRange(request.headers.range, size);
    if (range === 'unsatisfiable') {
      reply.header('Content-Range', `bytes */${size}`);
      return reply.code(416).send({ error: 'The requested range is not part of the recording.' });
    }
    reply.type(AUDIO_TYPES[match[1]]);
    const [start, end] = range ?? [0, size - 1];
    if (range) {
      reply.code(206);
      reply.header('Content-Range', `bytes ${start}-${end}/${size}`);
    }
    reply.header('Content-Length', end - start + 1);
    if (size === 0 || request.method === 'HEAD') return reply.send();
    return reply.send(fs.createReadStream(file, { start, end }));
  });

  if (hasClient) {
    await app.register(fastifyStatic, {
      root: clientDir,
      prefix: '/',
      wildcard: false,
      index: false,
      dotfiles: 'ignore',
      // The build writes .br and .gz copies of every text file; they are sent as they are,
      // with Content-Encoding and Vary, instead of compressing each answer again.
      preCompressed: true,
      setHeaders(reply, file) {
        const hashed = file.startsWith(path.join(clientDir, 'assets') + path.sep);
        reply.header('Cache-Control', hashed ? 'public, max-age=31536000, immutable' : 'no-cache');
      },
    });
  }

  app.setNotFoundHandler((request, reply) => {
    const url = request.url;
    // Service paths never fall back to the start page: a caller expecting JSON, a
    // recording or the update feed must see a plain miss.
    if (/^\/(api|audio|updates)(\/|\?|$)/.test(url)) {
      return reply.code(404).send({ error: 'Not found.' });
    }
    if ((request.method === 'GET' || request.method === 'HEAD') && hasClient) {
      return reply.header('Cache-Control', 'no-cache').sendFile('index.html', clientDir);
    }
    // Still HTML: the desktop shell's probe takes an HTML answer as a sign of life.
    return reply.code(404).type('text/html; charset=utf-8')
      .send(hasClient ? '<!doctype html><title>Not found</title>' : '<!doctype html><title>Selvaro</title><p>The interface is not built yet: run "make build".</p>');
  });
}
