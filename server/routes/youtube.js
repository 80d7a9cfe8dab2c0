// Video search and import for administrators, on top of the platform client.
import { importVideo, searchVideos, VIDEO_ID, youtubeAccess } from '../providers/youtube.js';
import { toFullRecord } from '../songs/record.js';
import { songFullSchema } from '../songs/schemas.js';
import { badRequest, errorSchema, tooMany } from '../lib/errors.js';
import { ADMINS, requireAdmin } from '../lib/access.js';
import * as songs from '../data/songs.js';

// Suggestions search after each pause in typing; a minute of steady typing stays well
// under this, a runaway loop does not. Each search costs the platform's quota.
export const SEARCHES_PER_MINUTE = 60;
const IMPORTS_PER_MINUTE = 20;
export const SEARCH_TEXT_LIMIT = 500;

// One video of a search answer, as both search calls send it.
export const resultSchema = {
  type: 'object',
  properties: {
    videoId: { type: 'string' },
    title: { type: 'string' },
    channel: { type: 'string' },
    duration: { type: 'number' },
    views: { type: 'number' },
    thumbnail: { type: 'string' },
    imported: { type: 'boolean' },
  },
};
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 409: errorSchema, 429: errorSchema, 502: errorSchema, 503: errorSchema, 504: errorSchema };

// Marks the results already in the catalogue.
export async function markImported(db, items) {
  return Promise.all(items.map(async (v) => ({ ...v, imported: await songs.isImported(db, v.videoId) })));
}

export function youtubeRoutes(app) {
  const searchLimit = app.limiter({ name: 'video-search', limit: SEARCHES_PER_MINUTE, windowMs: 60_000 });

  app.get('/api/youtube/search', {
    config: ADMINS,
    schema: {
      querystring: {
        type: 'object',
        required: ['q'],
        properties: { q: { type: 'string' }, permissive: { type: 'string', enum: ['0', '1'] } },
      },
      response: {
        200: { type: 'object', properties: { configured: { type: 'boolean' }, items: { type: 'array', items: resultSchema } } },
        ...errors,
      },
    },
  }, async (request) => {
    const user = requireAdmin(request);
    const text = request.query.q.trim();
    if (!text) throw badRequest('Type what to search for.');
    if (text.length > SEARCH_TEXT_LIMIT) throw badRequest(`The search text is limited to ${SEARCH_TEXT_LIMIT} characters.`);
    const access = await youtubeAccess(app);
    if (!access) return { configured: false, items: [] };
    if (!(await searchLimit.take(user.id))) throw tooMany('Too many YouTube searches in a short time — please wait a minute.');
    const items = await searchVideos(access, text, { permissive: request.query.permissive === '1' });
    return { configured: true, items: await markImported(app.db, items) };
  });

  videoImportRoute(app, '/api/youtube/import');
}

// An administrator's import of one video as a pending song: 201 when it is new, 200 with the
// song already made from it; each route counts its own imports.
export function videoImportRoute(app, url) {
  const importLimit = app.limiter({ name: `video-import${url}`, limit: IMPORTS_PER_MINUTE, windowMs: 60_000 });
  app.post(url, {
    config: ADMINS,
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['videoId'],
        properties: { videoId: { type: 'string', pattern: VIDEO_ID.source } },
      },
      response: { 200: songFullSchema, 201: songFullSchema, ...errors },
    },
  }, async (request, reply) => {
    const user = requireAdmin(request);
    if (!(await importLimit.take(user.id))) throw tooMany('Too many imports in a short time — please wait a minute.');
    const { row, created } = await importVideo(app.db, await youtubeAccess(app), request.body.videoId, { createdBy: user.id });
    reply.code(created ? 201 : 200);
    return toFullRecord(row);
  });
}
