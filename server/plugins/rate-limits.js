// Rate limits: fixed windows of counted calls per key. A limiter's answers are promises,
// so one kept by the database (shared by every instance) and one kept in memory are used
// the same way.
import { createRateLimiter } from '../lib/rate-limit.js';

export async function rateLimitsPlugin(app) {
  // { name, limit, windowMs } → { take(key), blocked(key), reset(key) }, all async.
  app.decorate('limiter', ({ limit, windowMs }) => {
    const memory = createRateLimiter({ limit, windowMs });
    return {
      take: async (key) => memory.take(key),
      blocked: async (key) => memory.blocked(key),
      reset: async (key) => memory.reset(key),
    };
  });
}
