// Song requests: members ask for songs, administrators move each request through
// pending → approved | rejected, approved → added. Every change tells the member.
import { plainTextError } from '../lib/plain-text.js';
import { badRequest, conflict, errorSchema, notFound, tooMany } from '../lib/errors.js';
import { ADMINS, MEMBERS, requireAdmin, requireUser } from '../lib/access.js';
import * as requests from '../data/requests.js';

export const REQUEST_STATES = ['pending', 'approved', 'rejected', 'added'];

// The only moves an administrator can make; "rejected" and "added" are final.
const NEXT = { pending: ['approved', 'rejected'], approved: ['added'], rejected: [], added: [] };

// New requests per member and minute: plenty for a person, a brake on a script.
const CREATE_PER_MINUTE = 10;

const STATUS_TEXT = {
  en: { approved: 'approved', rejected: 'declined', added: 'added to the catalogue' },
  fr: { approved: 'approuvée', rejected: 'refusée', added: 'ajoutée au catalogue' },
};

function statusNotice(lang, title, status) {
  return lang === 'fr'
    ? `Votre demande « ${title} » a été ${STATUS_TEXT.fr[status]}.`
    : `Your request “${title}” was ${STATUS_TEXT.en[status]}.`;
}

// Limits of each field, in characters, with the name the error texts use; the note alone may
// hold line breaks.
const LIMITS = { title: [200, 'The title'], artist: [200, 'The artist'], link: [500, 'The link'], note: [1000, 'The note', true] };
const createBody = {
  type: 'object',
  additionalProperties: false,
  properties: Object.fromEntries(Object.keys(LIMITS).map((k) => [k, { type: 'string' }])),
};

// The fields trimmed, or a clear 400 for the first one that is wrong.
function checkFields(body) {
  const out = {};
  for (const [name, [max, label, multiline = false]] of Object.entries(LIMITS)) {
    const value = (body?.[name] ?? '').trim();
    if (value.length > max) throw badRequest(`${label} is limited to ${max} characters.`);
    const unreadable = plainTextError(label, value, { multiline });
    if (unreadable) throw badRequest(unreadable);
    out[name] = value;
  }
  if (!out.title) throw badRequest('Give the title of the song you would like.');
  return out;
}
const requestSchema = {
  type: 'object',
  properties: {
    id: { type: 'integer' },
    title: { type: 'string' },
    artist: { type: 'string' },
    link: { type: 'string' },
    note: { type: 'string' },
    status: { type: 'string' },
    createdAt: { type: 'number' },
    userName: { type: 'string' },
  },
};
const params = { type: 'object', required: ['id'], properties: { id: { type: 'string', pattern: '^[0-9]{1,15}$' } } };
const errors = { 400: errorSchema, 401: errorSchema, 403: errorSchema, 404: errorSchema, 409: errorSchema, 429: errorSchema };

export function requestRoutes(app) {
  const { db } = app;
  const createLimit = app.limiter({ name: 'request-create', limit: CREATE_PER_MINUTE, windowMs: 60_000 });

  const record = (r) => ({
    id: Number(r.id),
    title: r.title,
    artist: r.artist,
    link: r.link,
    note: r.note,
    status: r.status,
    createdAt: Number(r.created_at),
    userName: r.user_name,
  });

  app.post('/api/requests', { config: MEMBERS, schema: { body: createBody, response: { 201: requestSchema, ...errors } } }, async (request, reply) => {
    const user = requireUser(request);
    const { title, artist, link, note } = checkFields(request.body);
    if (!(await createLimit.take(user.id))) throw tooMany('You sent many requests in a short time — please wait a minute and try again.');
    // Stored as typed (trimmed); only the interface decides what becomes a link.
    const row = await requests.create(db, { userId: user.id, title, artist, link, note, now: Date.now() });
    reply.code(201);
    return record(row);
  });

  app.get('/api/requests', { config: MEMBERS, schema: { response: { 200: { type: 'array', items: requestSchema }, ...errors } } }, async (request) => {
    const user = requireUser(request);
    return (request.isAdmin ? await requests.all(db) : await requests.ofUser(db, user.id)).map(record);
  });

  app.patch('/api/requests/:id', {
    config: ADMINS,
    schema: {
      params,
      body: {
        type: 'object',
        additionalProperties: false,
        properties: { status: { type: 'string' } },
      },
      response: { 200: requestSchema, ...errors },
    },
  }, async (request) => {
    requireAdmin(request);
    const to = request.body?.status;
    if (!REQUEST_STATES.includes(to)) throw badRequest('Send the new status: approved, rejected or added.');
    const moved = await requests.move(db, Number(request.params.id), to, {
      check(current) {
        if (NEXT[current.status].includes(to)) return;
        const allowed = NEXT[current.status];
        throw conflict(allowed.length
          ? `A ${current.status} request can only be ${allowed.map((s) => (s === 'added' ? 'marked added' : s)).join(' or ')}.`
          : `This request is already ${current.status}; it cannot change any more.`);
      },
      notice: (current) => statusNotice(current.user_lang, current.title, to),
    });
    if (!moved) throw notFound('Request not found.');
    return record(moved);
  });
}
