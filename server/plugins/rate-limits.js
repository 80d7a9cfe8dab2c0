// Rate limits: fixed windows of counted calls per key. One instance on SQLite counts in
// memory; instances sharing a PostgreSQL database count in it, so a burst split across
// them (a sign-in spray behind a load balancer) is held back as a whole. Either way the
// answers are promises and the limiters are used the same way.
import { createRateLimiter } from '../lib/rate-limit.js';
import * as windows from '../data/rate-limits.js';

// No limiter's window is longer than this; older windows are swept.
export const LONGEST_WINDOW_MS = 3600 * 1000;

export function sharedLimiter(db, { name, limit, windowMs, now = Date.now }) {
  if (windowMs > LONGEST_WINDOW_MS) throw new Error(`rate limit ${name}: windows are at most an hour`);
  const full = (key) => `${name}|${key}`;
  return {
    take: async (key) => Number(await windows.take(db, full(key), now(), windowMs)) <= limit,
    blocked: async (key) => (await windows.count(db, full(key), now(), windowMs)) >= limit,
    reset: async (key) => {
      await windows.reset(db, full(key));
    },
  };
}

function memoryLimiter({ limit, windowMs }) {
  const memory = createRateLimiter({ limit, windowMs });
  return {
    take: async (key) => memory.take(key),
    blocked: async (key) => memory.blocked(key),
    reset: async (key) => memory.reset(key),
  };
}

export async function rateLimitsPlugin(app) {
  const { db } = app;
  const shared = db.engine !== 'sqlite';
  // { name, limit, windowMs } → { take(key), blocked(key), reset(key) }; names keep the
  // limiters' keys apart where they share one table.
  app.decorate('limiter', (options) => (shared ? sharedLimiter(db, options) : memoryLimiter(options)));
  app.decorate('sweepLimits', async (now = Date.now()) => {
    if (shared) await windows.sweep(db, now - LONGEST_WINDOW_MS);
  });
}
