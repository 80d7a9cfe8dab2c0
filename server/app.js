// Builds the song service: plugins first, then our own decorations (database,
// mailer, sessions), then the routes. index.js only starts it, so tests can build
// the app on a temporary data folder without a socket.
import path from 'node:path';
import Fastify from 'fastify';
import cookie from '@fastify/cookie';
import cors from '@fastify/cors';
import compress from '@fastify/compress';
import zlib from 'node:zlib';
import multipart from '@fastify/multipart';

import { allowedOrigins } from './config.js';
import { openDatabase } from './db/index.js';
import { createMailer } from './lib/mailer.js';
import { bannedError, createSessions } from './app/session.js';
import { HttpError } from './app/errors.js';
import { isAdminUser } from './app/users.js';
import { authRoutes } from './app/auth.js';
import { oauthRoutes } from './app/oauth.js';
import { metaRoutes } from './app/meta.js';
import { songRoutes } from './app/songs.js';
import { setlistRoutes } from './app/setlists.js';
import { requestRoutes } from './app/requests.js';
import { youtubeRoutes } from './app/youtube.js';
import { notificationRoutes } from './app/notifications.js';
import { adminRoutes } from './app/admin.js';
import { fileRoutes } from './app/files.js';
import { createCatalog } from './app/catalog.js';
import { JSON_BODY_LIMIT, sizeText } from './app/limits.js';
import { browserHeaders } from './plugins/browser-headers.js';
import { makeDataFolderPrivate, privateFile, privateFolder } from './lib/data-folder.js';

const UNSAFE_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

export async function buildApp(config, { logger = false } = {}) {
  const privacy = makeDataFolderPrivate(config.dataDir);
  const audioDir = privateFolder(path.join(config.dataDir, 'audio'));
  const db = openDatabase(privateFile(path.join(config.dataDir, 'selvaro.db')));

  const app = Fastify({
    logger,
    bodyLimit: JSON_BODY_LIMIT, // routes that need more say so (app/limits.js)
    trustProxy: false,
    // Schemas validate; they never coerce or silently drop what the caller sent wrong.
    ajv: { customOptions: { removeAdditional: false, coerceTypes: false, allErrors: false } },
  });

  if (privacy.refused.length) {
    app.log.warn({ files: privacy.refused }, 'some files of the data folder could not be made private');
  }

  const origins = () => allowedOrigins(config, app.server.address()?.port ?? config.port);

  await app.register(cookie);
  await app.register(cors, {
    origin: (origin, cb) => cb(null, !origin || origins().has(origin)),
    credentials: true,
    methods: ['GET', 'HEAD', 'POST', 'PATCH', 'DELETE'],
    allowedHeaders: ['Content-Type', 'X-Requested-With'],
    maxAge: 600,
  });
  // Brotli's default (quality 11) spends a few hundred milliseconds on the interface's script
  // at every cold load; quality 5 compresses nearly as well in a few milliseconds.
  await app.register(compress, {
    global: true,
    threshold: 1024,
    encodings: ['br', 'gzip'],
    brotliOptions: { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 5 } },
  });
  await app.register(multipart, {
    // Two files are let through so the upload route can say "exactly one file" itself.
    limits: { fileSize: config.uploadLimitBytes, files: 2, fields: 10, fieldSize: 16 * 1024 * 1024 },
  });

  // Calls without a body (sign-out, favourite, play) may still carry a JSON content
  // type; an empty body then means "no body", not a parse error.
  const jsonParser = app.getDefaultJsonParser('error', 'error'); // refuses __proto__ tricks
  app.removeContentTypeParser('application/json');
  app.addContentTypeParser('application/json', { parseAs: 'string' }, (request, text, done) => {
    if (text.trim() === '') return done(null, undefined);
    jsonParser(request, text, done);
  });

  const sessions = createSessions(db, config);
  sessions.sweep();
  // Expired sessions go hourly, not only at start-up: a long-running instance with
  // many sign-ins would otherwise keep every one of them.
  const sweeper = setInterval(() => sessions.sweep(), 3600 * 1000);
  sweeper.unref();
  const ctx = {
    config,
    db,
    audioDir,
    mailer: createMailer(path.join(config.dataDir, 'outbox'), { smtp: config.smtp, log: app.log }),
    sessions,
    catalog: createCatalog(db),
    origins,
  };
  app.decorate('ctx', ctx);
  app.decorateRequest('user', null);
  app.decorateRequest('isAdmin', false);

  app.addHook('onRequest', async (request) => {
    if (!request.url.startsWith('/api/')) return;
    // Calls that change state must come from our own pages: the custom header cannot
    // be sent cross-site without a CORS preflight, which only allowed origins pass.
    if (UNSAFE_METHODS.has(request.method)) {
      if (request.headers['x-requested-with'] !== 'XMLHttpRequest') {
        throw new HttpError(403, 'Missing X-Requested-With header.');
      }
      const origin = request.headers.origin;
      if (origin !== undefined && !origins().has(origin)) throw new HttpError(403, 'Origin not allowed.');
    }
    const user = sessions.userFor(request);
    if (user) {
      request.user = user;
      request.isAdmin = isAdminUser(user, config);
      if (user.banned && request.url !== '/api/auth/logout') throw bannedError();
    }
  });

  browserHeaders(app);

  app.setErrorHandler((error, request, reply) => {
    let status = error.statusCode ?? 500;
    let message = error.message;
    if (error.validation) {
      status = 400;
      message = `Invalid request: ${error.message}`;
    } else if (error.code === 'FST_REQ_FILE_TOO_LARGE') {
      status = 413;
      message = `The upload is larger than the limit of ${sizeText(config.uploadLimitBytes)}.`;
    } else if (error.code === 'FST_ERR_CTP_BODY_TOO_LARGE') {
      status = 413;
      message = `The request is larger than the limit of ${sizeText(request.routeOptions.bodyLimit ?? JSON_BODY_LIMIT)}.`;
    } else if (['FST_PARTS_LIMIT', 'FST_FIELDS_LIMIT', 'FST_FILES_LIMIT', 'FST_PROTO_VIOLATION'].includes(error.code)) {
      status = 400;
      message = 'The form holds more fields or files than a song upload has.';
    } else if (error.code === 'FST_INVALID_MULTIPART_CONTENT_TYPE' || error.code === 'FST_ERR_CTP_INVALID_MEDIA_TYPE') {
      status = 415;
      message = 'Unsupported content type.';
    }
    if (status >= 500 && !(error instanceof HttpError)) {
      // Details go to the log only; the caller learns nothing about our insides.
      request.log.error(error);
      if (!logger) console.error(error);
      message = 'Internal error.';
    }
    reply.code(status).type('application/json').send({ error: message, ...(error.extra || {}) });
  });

  authRoutes(app, ctx);
  oauthRoutes(app, ctx);
  metaRoutes(app, ctx);
  songRoutes(app, ctx);
  setlistRoutes(app, ctx);
  requestRoutes(app, ctx);
  youtubeRoutes(app, ctx);
  notificationRoutes(app, ctx);
  adminRoutes(app, ctx);
  await fileRoutes(app, ctx);

  app.addHook('onClose', async () => {
    clearInterval(sweeper);
    ctx.mailer.close();
    db.close();
  });
  return app;
}
