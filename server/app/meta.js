// Catalogue metadata: the category names in their display order, and what this
// instance offers its members: the sign-in providers it is configured for, and
// whether its e-mails reach a mailbox.
export function metaRoutes(app, { db, config, mailer }) {
  const categories = db.prepare('SELECT name FROM categories ORDER BY position, name').pluck();
  const providers = Object.keys(config.oauth).filter((name) => config.oauth[name]);
  app.get('/api/meta', {
    schema: {
      response: {
        200: {
          type: 'object',
          properties: {
            categories: { type: 'array', items: { type: 'string' } },
            providers: { type: 'array', items: { type: 'string' } },
            mail: { type: 'boolean' },
          },
        },
      },
    },
  }, async () => ({ categories: categories.all(), providers, mail: mailer.delivers }));
}
