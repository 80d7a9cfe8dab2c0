// A small least-recently-used memo over a Map, whose insertion order doubles as the recency
// order: a hit is deleted and re-inserted at the end, and the first key is always the oldest.
export const DIAGRAM_CACHE_SIZE = 256;

export function lruMemo(render, keyOf, limit = DIAGRAM_CACHE_SIZE) {
  const cache = new Map();
  const memo = (...args) => {
    const key = keyOf(...args);
    if (cache.has(key)) {
      const hit = cache.get(key);
      cache.delete(key);
      cache.set(key, hit);
      return hit;
    }
    const value = render(...args);
    cache.set(key, value);
    if (cache.size > limit) cache.delete(cache.keys().next().value);
    return value;
  };
  memo.cache = cache;
  return memo;
}
