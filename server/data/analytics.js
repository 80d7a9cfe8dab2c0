// The administrators' overview figures. Every figure comes from an index or a kept
// counter (plays live on each song), so the call stays a few milliseconds on a large
// instance.
import { pendingCount } from './requests.js';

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

// One read transaction: the figures agree with each other.
export function read(db, now = new Date()) {
  return db.tx(async (t) => {
    const totals = await t.get('SELECT COUNT(*) AS songs, COALESCE(SUM(plays), 0) AS plays FROM songs');
    const bounds = dayBounds(now);
    const signups = [];
    for (let i = 0; i < bounds.length - 1; i++) {
      const count = await t.value('SELECT COUNT(*) FROM users WHERE created_at >= ? AND created_at < ?', [bounds[i], bounds[i + 1]]);
      signups.push({ day: localDay(bounds[i]), count: Number(count) });
    }
    // Categories in their display order, then any a song still names that the list lost.
    const byCategory = await t.all(`SELECT s.category AS name, COUNT(*) AS count, MIN(c.position) AS position FROM songs s
      LEFT JOIN categories c ON c.name = s.category
      WHERE s.category IS NOT NULL AND s.category <> ''
      GROUP BY s.category ORDER BY MIN(c.position) IS NULL, MIN(c.position), s.category`);
    const topSongs = await t.all(`SELECT id, title, artist, plays FROM songs WHERE plays > 0
      ORDER BY plays DESC, title LIMIT ${TOP_SONGS}`);
    return {
      totals: {
        users: Number(await t.value('SELECT COUNT(*) FROM users')),
        songs: Number(totals.songs),
        plays: Number(totals.plays),
        requestsPending: Number(await pendingCount(t)),
      },
      byCategory: byCategory.map((c) => ({ name: c.name, count: Number(c.count) })),
      topSongs,
      signups,
      songsAddedWeek: Number(await t.value('SELECT COUNT(*) FROM songs WHERE created_at >= ?', [bounds[0]])),
    };
  }, { readOnly: true });
}
