// Song requests: members ask for songs, administrators move each request through
// pending → approved | rejected, approved → added. Every change tells the member.
import { createRateLimiter } from '../lib/rate-limit.js';
import { badRequest, conflict, errorSchema, notFound, tooMany } from './errors.js';
import { requireAdmin, requireUser } from './session.js';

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

// Limits of each field, in characters, with the name the error texts use.
const LIMITS = { title: [200, 'The title'], artist: [200, 'The artist'], link: [500, 'The link'], note: [1000, 'The note'] };
const createBody = {
  type: 'object',
  additionalProperties: false,
  properties: Object.fromEntries(Object.keys(LIMITS).map((k) => [k, { type: 'string' }])),
};

// The fields trimmed, or a clear 400 for the first one that is wrong.
function checkFields(body) {
  const out = {};
  for (const [name, [max, label]] of Object.entries(LIMITS)) {
    const value = (body?.[name] ?? '').trim();
    if (value.length > max) throw badRequest(`${label} is limited to ${max} characters.`);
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

export function requestRoutes(app, { db }) {
  const q = {
    insert: db.prepare(`INSERT INTO requests (user_id, title, artist, link, note, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?)`),
    one: db.prepare(`SELECT r.*, u.name AS user_name, u.lang AS user_lang
      FROM requests r JOIN users u ON u.id = r.user_id WHERE r.id = ?`),
    mine: db.prepare(`SELECT r.*, u.name AS user_name FROM requests r JOIN users u ON u.id = r.user_id
      WHERE r.user_id = ? ORDER BY r.created_at DESC, r.id DESC`),
    all: db.prepare(`SELECT r.*, u.name AS user_name FROM requests r JOIN users u ON u.id = r.user_id
      ORDER BY r.created_at DESC, r.id DESC`),
    setStatus: db.prepare('UPDATE requests SET status = ?, updated_at = ? WHERE id = ?'),
    notify: db.prepare('INSERT INTO notifications (user_id, text, type, link, created_at) VALUES (?, ?, ?, ?, ?)'),
  };
  const createLimit = createRateLimiter({ limit: CREATE_PER_MINUTE, windowMs: 60_000 });

  const record = (r) => ({
    id: r.id,
    title: r.title,
    artist: r.artist,
    link: r.link,
    note: r.note,
    status: r.status,
    createdAt: r.created_at,
    userName: r.user_name,
  });

  app.post('/api/requests', { schema: { body: createBody, response: { 201: requestSchema, ...errors } } }, async (request, reply) => {
    const user = requireUser(request);
    const { title, artist, link, note } = checkFields(request.body);
    if (!createLimit.take(user.id)) throw tooMany('You sent many requests in a short time — please wait a minute and try again.');
    const now = Date.now();
    // Stored as typed (trimmed); only the interface decides what becomes a link.
    const id = q.insert.run(user.id, title, artist, link, note, now, now).lastInsertRowid;
    reply.code(201);
    return record(q.one.get(id));
  });

  app.get('/api/requests', { schema: { response: { 200: { type: 'array', items: requestSchema }, ...errors } } }, async (request) => {
    const user = requireUser(request);
    return (request.isAdmin ? q.all.all() : q.mine.all(user.id)).map(record);
  });

  app.patch('/api/requests/:id', {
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
    return db.transaction(() => {
      const current = q.one.get(Number(request.params.id));
      if (!current) throw notFound('Request not found.');
      if (!NEXT[current.status].includes(to)) {
        const allowed = NEXT[current.status];
        throw conflict(allowed.length
          ? `A ${current.status} request can only be ${allowed.map((s) => (s === 'added' ? 'marked added' : s)).join(' or ')}.`
          : `This request is already ${current.status}; it cannot change any more.`);
      }
      const now = Date.now();
      q.setStatus.run(to, now, current.id);
      q.notify.run(current.user_id, statusNotice(current.user_lang, current.title, to), 'request', '/requests', now);
      return record({ ...current, status: to });
    })();
  });
}
