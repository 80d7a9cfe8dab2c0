// Rate-limit windows kept in the database, so every instance counts into the same ones.
// A window is a key's count since its start; a call after the window has passed opens a
// new one.

// Counts one call; the count in the current window, this one included.
export const take = (q, key, now, windowMs) => q.value(
  `INSERT INTO rate_limits (key, window_start, count) VALUES (?, ?, 1)
   ON CONFLICT (key) DO UPDATE SET
     count = CASE WHEN rate_limits.window_start <= ? THEN 1 ELSE rate_limits.count + 1 END,
     window_start = CASE WHEN rate_limits.window_start <= ? THEN ? ELSE rate_limits.window_start END
   RETURNING count`,
  [key, now, now - windowMs, now - windowMs, now],
);

// The count in the key's current window, without counting (0 when there is none).
export const count = async (q, key, now, windowMs) =>
  Number((await q.value('SELECT count FROM rate_limits WHERE key = ? AND window_start > ?', [key, now - windowMs])) ?? 0);

export const reset = (q, key) => q.run('DELETE FROM rate_limits WHERE key = ?', [key]);

// Windows that ended before `before` count for nothing any more.
export const sweep = (q, before) => q.run('DELETE FROM rate_limits WHERE window_start < ?', [before]);
