// Catalogue metadata: the category names in their display order, and what this
// instance offers its members: the sign-in providers it is configured for, and
// whether its e-mails reach a mailbox.
import * as categories from '../data/categories.js';

export function metaRoutes(app) {
  const { db, config, mailer } = app;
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
            uploadLimitBytes: { type: 'integer' },
          },
        },
      },
    },
  }, async () => ({ categories: await categories.names(db), providers, mail: mailer.delivers, uploadLimitBytes: config.uploadLimitBytes }));
}
