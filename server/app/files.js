// The built interface at "/" (its start page for every in-app path) and the
// recordings under "/audio/", with byte ranges so the player can seek.
import fs from 'node:fs';
import path from 'node:path';
import fastifyStatic from '@fastify/static';
import { AUDIO_TYPES } from '../songs/audio-type.js';

export async function fileRoutes(app, { config, audioDir }) {
  const clientDir = config.clientDir;
  const hasClient = fs.existsSync(path.join(clientDir, 'index.html'));

  await app.register(fastifyStatic, {
    root: audioDir,
    prefix: '/audio/',
    decorateReply: false,
    dotfiles: 'ignore', // temporary uploads start with a dot and are never served
    index: false,
    acceptRanges: true,
    setHeaders(reply, file) {
      const type = AUDIO_TYPES[path.extname(file).slice(1)];
      if (type) reply.header('Content-Type', type);
      // A recording never changes under its name: a new upload gets a new name.
      reply.header('Cache-Control', 'public, max-age=31536000, immutable');
    },
  });

  if (hasClient) {
    await app.register(fastifyStatic, {
      root: clientDir,
      prefix: '/',
      wildcard: false,
      index: false,
      dotfiles: 'ignore',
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
