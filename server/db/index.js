// The service's database: SQLite in the data folder by default, PostgreSQL when
// SELVARO_DATABASE_URL names one. Both give the same handle:
//
//   all(sql, params) → rows        get(sql, params) → row | undefined
//   value(sql, params) → the first column of the first row
//   run(sql, params) → { changes }
//   tx(async (t) => …) → one transaction; t also has onCommit(fn), notify(channel, text)
//                        and lock(name) (held until the transaction ends)
//   notify(channel, text) / subscribe(channel, fn) → notices every instance hears
//   tryLock(name, fn) → runs fn only while no other instance holds the named lock;
//                       isLocked(name) tells whether one holds it
//
// SQL is written once with `?` placeholders; `forUpdate` is the row-lock clause where
// the engine has one. Only server/data/ speaks SQL.
import path from 'node:path';
import { privateFile } from '../lib/data-folder.js';
import { openSqliteFile, sqliteHandle } from './sqlite.js';

export async function connectDatabase(config) {
  if (config.databaseUrl) {
    const { connectPostgres } = await import('./postgres.js');
    return connectPostgres(config.databaseUrl, { poolSize: config.databasePoolSize });
  }
  return sqliteHandle(openSqliteFile(privateFile(path.join(config.dataDir, 'selvaro.db'))));
}

// The data folder's SQLite database as a handle, for tools and fixtures that fill one
// before a service starts on it.
export function openDatabase(file) {
  return sqliteHandle(openSqliteFile(file));
}

// Brings a raw SQLite connection's schema up to date (from `dir`, the steps' folder).
export { migrateSqlite as migrate } from './sqlite.js';

export const isUniqueViolation = (err) => err?.unique === true;
