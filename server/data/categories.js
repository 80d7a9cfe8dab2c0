// The catalogue's categories, in their display order.
export const names = async (q) => (await q.all('SELECT name FROM categories ORDER BY position, name')).map((r) => r.name);

export const exists = async (q, name) => Boolean(await q.value('SELECT 1 FROM categories WHERE name = ?', [name]));
