// A fixed-window counter per key, kept in memory: enough to slow down password
// guessing and mail flooding on a single instance.
export function createRateLimiter({ limit, windowMs, now = Date.now }) {
  const hits = new Map();
  let lastSweep = now();
  return {
    // true when the call may go ahead; counts it.
    take(key) {
      const t = now();
      if (t - lastSweep > windowMs) {
        for (const [k, v] of hits) if (t - v.start >= windowMs) hits.delete(k);
        lastSweep = t;
      }
      let entry = hits.get(key);
      if (!entry || t - entry.start >= windowMs) {
        entry = { start: t, count: 0 };
        hits.set(key, entry);
      }
      entry.count += 1;
      return entry.count <= limit;
    },
    // true while the key has used up its window, without counting this look.
    blocked(key) {
      const entry = hits.get(key);
      return Boolean(entry && now() - entry.start < windowMs && entry.count >= limit);
    },
    reset(key) {
      hits.delete(key);
    },
  };
}
