// Catalogue metadata: the category names, in their display order.
export function metaRoutes(app, { db }) {
  const categories = db.prepare('SELECT name FROM categories ORDER BY position, name').pluck();
  app.get('/api/meta', {
    schema: {
      response: { 200: { type: 'object', properties: { categories: { type: 'array', items: { type: 'string' } } } } },
    },
  }, async () => ({ categories: categories.all() }));
}
