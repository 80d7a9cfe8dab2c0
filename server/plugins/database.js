// The database every other piece reads and writes through (see db/index.js).
import { connectDatabase } from '../db/index.js';

export async function databasePlugin(app) {
  const db = await connectDatabase(app.config);
  app.decorate('db', db);
  return () => db.close();
}
