// The administrators' video section: the platform key, the automatic import and the
// search that keeps only Christian and gospel songs, with its import.
import { gospelOnly } from '../providers/gospel-filter.js';
import { searchVideos, youtubeAccess } from '../providers/youtube.js';
import { checkYouTubeKey } from '../plugins/video-key.js';
import { ALREADY_RUNNING } from '../plugins/auto-import.js';
import { badRequest, conflict, errorSchema, tooMany } from '../lib/errors.js';
import { ADMINS, requireAdmin } from '../lib/access.js';
import { markImported, resultSchema, SEARCH_TEXT_LIMIT, SEARCHES_PER_MINUTE, videoImportRoute } from './youtube.js';

const NEEDS_KEY = 'Add a YouTube API key first: without one no video can be found.';

// What an empty search looks for, by the language chosen.
export const DEFAULT_QUERIES = {
  '': 'gospel worship',
  en: 'gospel worship songs',
  fr: 'louange adoration',
  es: 'alabanza y adoración',
  pt: 'louvor e adoração',
  sw: 'nyimbo za injili',
  yo: 'yoruba gospel praise',
  ig: 'igbo gospel praise',
  zu: 'zulu gospel amahubo',
  ko: '찬양 예배',
  de: 'lobpreis anbetung',
};
export const SEARCH_LANGUAGES = Object.keys(DEFAULT_QUERIES).filter(Boolean);

const errors = {
  400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 409: errorSchema,
  429: errorSchema, 502: errorSchema, 503: errorSchema, 504: errorSchema,
};
const keyStatusSchema = {
  type: 'object',
  properties: { configured: { type: 'boolean' }, last4: { type: 'string' }, fromEnv: { type: 'boolean' } },
};
const autoSchema = {
  type: 'object',
  properties: {
    enabled: { type: 'boolean' },
    running: { type: 'boolean' },
    lastRun: { type: 'string', nullable: true },
    lastQuery: { type: 'string' },
    lastAdded: { type: 'integer' },
    nextQuery: { type: 'string' },
    nextRun: { type: 'string', nullable: true },
  },
};
const runSchema = {
  type: 'object',
  properties: {
    ok: { type: 'boolean' },
    query: { type: 'string' },
    reason: { type: 'string' },
    added: {
      type: 'array',
      items: { type: 'object', properties: { videoId: { type: 'string' }, id: { type: 'string' }, title: { type: 'string' } } },
    },
  },
};
// The administrators' search also says which of its words each video matched.
const adminResultSchema = {
  type: 'object',
  properties: { ...resultSchema.properties, matched: { type: 'array', items: { type: 'string' } } },
};

export function adminYoutubeRoutes(app) {
  const keys = app.youtubeKey;
  const auto = app.autoImport;
  const searchLimit = app.limiter({ name: 'admin-video-search', limit: SEARCHES_PER_MINUTE, windowMs: 60_000 });

  app.get('/api/admin/youtube/key', {
    config: ADMINS,
    schema: { response: { 200: keyStatusSchema, ...errors } },
  }, async (request) => {
    requireAdmin(request);
    return keys.status();
  });

  app.post('/api/admin/youtube/key', {
    config: ADMINS,
    schema: {
      // Long enough to answer a pasted page with a clear message rather than a bare 400.
      body: { type: 'object', additionalProperties: false, required: ['key'], properties: { key: { type: 'string', maxLength: 8192 } } },
      response: { 200: keyStatusSchema, ...errors },
    },
  }, async (request) => {
    requireAdmin(request);
    const checked = checkYouTubeKey(request.body.key);
    if (checked.error) throw badRequest(checked.error);
    await keys.save(checked.key);
    await auto.reschedule();
    return keys.status();
  });

  app.get('/api/admin/youtube/auto', {
    config: ADMINS,
    schema: { response: { 200: autoSchema, ...errors } },
  }, async (request) => {
    requireAdmin(request);
    return auto.state();
  });

  app.post('/api/admin/youtube/auto', {
    config: ADMINS,
    schema: {
      body: { type: 'object', additionalProperties: false, required: ['enabled'], properties: { enabled: { type: 'boolean' } } },
      response: { 200: autoSchema, ...errors },
    },
  }, async (request) => {
    requireAdmin(request);
    // Turning it on without a key would only record failed runs: refused, with the reason.
    if (request.body.enabled && !(await youtubeAccess(app))) throw conflict(NEEDS_KEY);
    await auto.setEnabled(request.body.enabled);
    return auto.state();
  });

  app.post('/api/admin/youtube/auto/run', {
    config: ADMINS,
    schema: { response: { 200: runSchema, ...errors } },
  }, async (request) => {
    requireAdmin(request);
    if (!(await youtubeAccess(app))) throw conflict(NEEDS_KEY);
    const run = auto.runNow();
    const result = run && (await run);
    if (!result) throw conflict(ALREADY_RUNNING);
    return result;
  });

  app.get('/api/admin/youtube/search', {
    config: ADMINS,
    schema: {
      querystring: {
        type: 'object',
        additionalProperties: false,
        properties: { q: { type: 'string' }, lang: { type: 'string', enum: ['', ...SEARCH_LANGUAGES] } },
      },
      response: {
        200: { type: 'object', properties: { configured: { type: 'boolean' }, query: { type: 'string' }, items: { type: 'array', items: adminResultSchema } } },
        ...errors,
      },
    },
  }, async (request) => {
    const user = requireAdmin(request);
    const lang = request.query.lang ?? '';
    const typed = (request.query.q ?? '').trim();
    if (typed.length > SEARCH_TEXT_LIMIT) throw badRequest(`The search text is limited to ${SEARCH_TEXT_LIMIT} characters.`);
    const query = typed || DEFAULT_QUERIES[lang];
    const access = await youtubeAccess(app);
    if (!access) return { configured: false, query, items: [] };
    if (!(await searchLimit.take(user.id))) throw tooMany('Too many YouTube searches in a short time — please wait a minute.');
    const items = gospelOnly(await searchVideos(access, query, { permissive: true, lang }));
    return { configured: true, query, items: await markImported(app.db, items) };
  });

  videoImportRoute(app, '/api/admin/youtube/import');
}
