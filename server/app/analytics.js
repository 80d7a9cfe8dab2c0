// The administrators' overview figures, read from the database on each call. Every
// figure comes from an index or a kept counter (plays live on each song), so the call
// stays a few milliseconds on a large instance.
export const SIGNUP_DAYS = 7;
export const TOP_SONGS = 5;

// Local midnights of the last `days` days (oldest first) and the next midnight, in the
// service's time zone. Built from calendar fields, so a daylight-saving change gives a
// 23 or 25 hour day instead of shifting every boundary.
export function dayBounds(now = new Date(), days = SIGNUP_DAYS) {
  const bounds = [];
  for (let i = days - 1; i >= -1; i--) {
    bounds.push(new Date(now.getFullYear(), now.getMonth(), now.getDate() - i).getTime());
  }
  return bounds;
}

export function localDay(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function createAnalytics(db) {
  const q = {
    users: db.prepare('SELECT COUNT(*) FROM users').pluck(),
    songs: db.prepare('SELECT COUNT(*), COALESCE(SUM(plays), 0) FROM songs').raw(),
    signups: db.prepare('SELECT COUNT(*) FROM users WHERE created_at >= ? AND created_at < ?').pluck(),
    top: db.prepare(`SELECT id, title, artist, plays FROM songs WHERE plays > 0
      ORDER BY plays DESC, title LIMIT ${TOP_SONGS}`),
    // Categories in their display order, then any a song still names that the list lost.
    byCategory: db.prepare(`SELECT s.category AS name, COUNT(*) AS count FROM songs s
      LEFT JOIN categories c ON c.name = s.category
      WHERE s.category IS NOT NULL AND s.category <> ''
      GROUP BY s.category ORDER BY c.position IS NULL, c.position, s.category`),
    songsSince: db.prepare('SELECT COUNT(*) FROM songs WHERE created_at >= ?').pluck(),
    hasRequests: db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'requests'").pluck(),
  };
  let pending = null;

  // Song requests live in their own table; an instance without it has none pending.
  function pendingRequests() {
    if (!pending) {
      if (!q.hasRequests.get()) return 0;
      pending = db.prepare("SELECT COUNT(*) FROM requests WHERE status = 'pending'").pluck();
    }
    return pending.get();
  }

  return {
    read(now = new Date()) {
      const read = db.transaction(() => {
        const [songs, plays] = q.songs.get();
        const bounds = dayBounds(now);
        const signups = [];
        for (let i = 0; i < bounds.length - 1; i++) {
          signups.push({ day: localDay(bounds[i]), count: q.signups.get(bounds[i], bounds[i + 1]) });
        }
        return {
          totals: { users: q.users.get(), songs, plays, requestsPending: pendingRequests() },
          byCategory: q.byCategory.all(),
          topSongs: q.top.all(),
          signups,
          songsAddedWeek: q.songsSince.get(bounds[0]),
        };
      });
      // One read transaction: the figures agree with each other.
      return read();
    },
  };
}

export const analyticsSchema = {
  type: 'object',
  properties: {
    totals: {
      type: 'object',
      properties: {
        users: { type: 'integer' },
        songs: { type: 'integer' },
        plays: { type: 'integer' },
        requestsPending: { type: 'integer' },
      },
    },
    byCategory: {
      type: 'array',
      items: { type: 'object', properties: { name: { type: 'string' }, count: { type: 'integer' } } },
    },
    topSongs: {
      type: 'array',
      items: {
        type: 'object',
        properties: { id: { type: 'string' }, title: { type: 'string' }, artist: { type: 'string' }, plays: { type: 'integer' } },
      },
    },
    signups: {
      type: 'array',
      items: { type: 'object', properties: { day: { type: 'string' }, count: { type: 'integer' } } },
    },
    songsAddedWeek: { type: 'integer' },
  },
};
