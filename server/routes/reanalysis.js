// Re-analysing every uploaded song: the run's state, starting (or taking up) a run, setting
// aside a song that could not be analysed, and stopping. The songs themselves are stored
// through the song calls, one whole analysis at a time.
import { VOCABULARIES } from '../songs/analysis.js';
import { errorSchema, notFound } from '../lib/errors.js';
import { cleanPlainText } from '../lib/plain-text.js';
import { ADMINS, requireAdmin } from '../lib/access.js';
import * as reanalysis from '../data/reanalysis.js';

const song = {
  type: ['object', 'null'],
  properties: { id: { type: 'string' }, title: { type: 'string' }, artist: { type: 'string' }, audioUrl: { type: 'string' } },
};
const stateSchema = {
  type: 'object',
  properties: {
    run: {
      type: ['object', 'null'],
      properties: {
        id: { type: 'string' },
        vocabulary: { type: 'string' },
        startedAt: { type: 'number' },
        finishedAt: { type: ['number', 'null'] },
      },
    },
    total: { type: 'integer' },
    done: { type: 'integer' },
    failures: {
      type: 'array',
      items: { type: 'object', properties: { id: { type: 'string' }, title: { type: 'string' }, error: { type: 'string' } } },
    },
    next: song,
  },
};
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema };
const MAX_ERROR = 300;

export function reanalysisRoutes(app) {
  const { db } = app;

  app.get('/api/admin/reanalysis', {
    config: ADMINS,
    schema: { response: { 200: stateSchema, ...errors } },
  }, async () => reanalysis.current(db));

  app.post('/api/admin/reanalysis', {
    config: ADMINS,
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['vocabulary'],
        properties: { vocabulary: { type: 'string', enum: VOCABULARIES } },
      },
      response: { 200: stateSchema, 201: stateSchema, ...errors },
    },
  }, async (request, reply) => {
    const admin = requireAdmin(request);
    const { state, started } = await reanalysis.start(db, { vocabulary: request.body.vocabulary, userId: admin.id });
    if (started) request.log.info({ admin: admin.id, run: state.run.id, vocabulary: state.run.vocabulary }, 're-analysis of the catalogue started');
    reply.code(started ? 201 : 200);
    return state;
  });

  app.post('/api/admin/reanalysis/failures', {
    config: ADMINS,
    schema: {
      body: {
        type: 'object',
        additionalProperties: false,
        required: ['songId', 'error'],
        properties: {
          songId: { type: 'string', minLength: 1, maxLength: 64 },
          // The page's own message; a longer one is cut rather than refused, so the song is
          // still set aside.
          error: { type: 'string', minLength: 1, maxLength: 4000 },
        },
      },
      response: { 200: stateSchema, ...errors },
    },
  }, async (request) => {
    requireAdmin(request);
    // Shown to administrators later: made plain rather than refused, so the song is set aside.
    const error = cleanPlainText(request.body.error).slice(0, MAX_ERROR) || 'Unknown error';
    if (!(await reanalysis.fail(db, request.body.songId, error))) throw notFound('No re-analysis is running for this song.');
    return reanalysis.current(db);
  });

  app.delete('/api/admin/reanalysis', {
    config: ADMINS,
    schema: { response: { 200: stateSchema, ...errors } },
  }, async (request) => {
    const admin = requireAdmin(request);
    if (!(await reanalysis.stop(db))) throw notFound('No re-analysis is running.');
    request.log.info({ admin: admin.id }, 're-analysis of the catalogue stopped');
    return reanalysis.current(db);
  });
}
