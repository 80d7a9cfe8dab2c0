// Builds the song service in three steps: Fastify's own plugins; then ours, which make
// the shared pieces (files and mail, database, rate limits, sessions, catalogue, video
// key, automatic import) before any route exists; then the routes, which only handle
// calls. index.js only starts it, so tests can build the app on a temporary data folder
// without a socket.
import Fastify from 'fastify';
import cookie from '@fastify/cookie';
import cors from '@fastify/cors';
import compress from '@fastify/compress';
import zlib from 'node:zlib';
import multipart from '@fastify/multipart';

import { allowedOrigins } from './config.js';
import { checkAccess } from './lib/access.js';
import { HttpError } from './lib/errors.js';
import { plainTextKeyword } from './lib/plain-text.js';
import { JSON_BODY_LIMIT, sizeText } from './lib/limits.js';
import { databasePlugin } from './plugins/database.js';
import { filesPlugin } from './plugins/files.js';
import { rateLimitsPlugin } from './plugins/rate-limits.js';
import { sessionsPlugin } from './plugins/sessions.js';
import { cataloguePlugin } from './plugins/catalogue.js';
import { videoKeyPlugin } from './plugins/video-key.js';
import { autoImportPlugin } from './plugins/auto-import.js';
import { browserHeaders } from './plugins/browser-headers.js';
import { authRoutes } from './routes/auth.js';
import { oauthRoutes } from './routes/oauth.js';
import { metaRoutes } from './routes/meta.js';
import { songRoutes } from './routes/songs.js';
import { setlistRoutes } from './routes/setlists.js';
import { requestRoutes } from './routes/requests.js';
import { youtubeRoutes } from './routes/youtube.js';
import { notificationRoutes } from './routes/notifications.js';
import { adminRoutes } from './routes/admin.js';
import { reanalysisRoutes } from './routes/reanalysis.js';
import { fileRoutes } from './routes/files.js';

// In this order: each may use what the ones before it made.
const PLUGINS = [filesPlugin, databasePlugin, rateLimitsPlugin, sessionsPlugin, cataloguePlugin, videoKeyPlugin, autoImportPlugin];

export async function buildApp(config, { logger = false } = {}) {
  const app = Fastify({
    logger,
    bodyLimit: JSON_BODY_LIMIT, // routes that need more say so (lib/limits.js)
    trustProxy: config.trustProxy?.length ? config.trustProxy : false,
    // Schemas validate; they never coerce or silently drop what the caller sent wrong.
    // Names, titles and notes follow one rule (lib/plain-text.js), as the `plainText` keyword.
    ajv: { customOptions: { removeAdditional: false, coerceTypes: false, allErrors: false }, plugins: [plainTextKeyword] },
  });

  const origins = () => allowedOrigins(config, app.server.address()?.port ?? config.port);
  app.decorate('config', config);
  app.decorate('origins', origins);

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

  // Each of our plugins may hand back what ends it; they end in reverse order, the
  // database last.
  const stops = [];
  app.addHook('onClose', async () => {
    for (const stop of stops.reverse()) await stop();
  });
  for (const plugin of PLUGINS) {
    const stop = await plugin(app);
    if (stop) stops.push(stop);
  }

  browserHeaders(app);
  // After the sessions' own hook, so the caller is known; before any body is read.
  app.addHook('onRequest', async (request) => checkAccess(request));

  app.setErrorHandler((error, request, reply) => {
    let status = error.statusCode ?? 500;
    let message = error.message;
    if (error.validation) {
      status = 400;
      message = `Invalid request: ${error.message}`;
    } else if (error.code === 'FST_REQ_FILE_TOO_LARGE') {
      status = 413;
      message = `The recording is larger than the ${sizeText(config.uploadLimitBytes)} limit: convert it to MP3, FLAC or Ogg.`;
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

  authRoutes(app);
  oauthRoutes(app);
  metaRoutes(app);
  songRoutes(app);
  setlistRoutes(app);
  requestRoutes(app);
  youtubeRoutes(app);
  notificationRoutes(app);
  adminRoutes(app);
  reanalysisRoutes(app);
  await fileRoutes(app);
  return app;
}
