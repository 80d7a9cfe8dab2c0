// Small service state kept as text under a key: the catalogue version behind the list's
// ETag, whether the demo songs were seeded, the automatic import's schedule, the sealed
// video platform key.
export const get = (q, key) => q.value('SELECT value FROM state WHERE key = ?', [key]);

export const set = (q, key, value) => q.run(
  'INSERT INTO state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value',
  [key, String(value)],
);

// Writes the value only where none is kept yet; true when this call wrote it.
export const claim = async (q, key, value) =>
  (await q.run('INSERT INTO state (key, value) VALUES (?, ?) ON CONFLICT (key) DO NOTHING', [key, String(value)])).changes > 0;

// Moves the catalogue version on inside the transaction that changes songs, so the list's
// ETag changes exactly when the list does; every instance hears the new version once the
// transaction commits.
export async function bumpCatalog(t) {
  const version = Number(await t.value(
    "UPDATE state SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'catalog_version' RETURNING value",
  ));
  await t.notify('catalog', String(version));
  return version;
}

export const catalogVersion = async (q) => Number(await get(q, 'catalog_version'));
