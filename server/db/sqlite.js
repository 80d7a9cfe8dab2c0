// The embedded engine: one SQLite file beside one service process (the desktop app and a
// small church). better-sqlite3 answers synchronously; the handle below gives it the same
// asynchronous shape as the PostgreSQL pool, so the data modules are written once.
import fs from 'node:fs';
import path from 'node:path';
import Database from 'better-sqlite3';
import { migrationSteps } from './migrations.js';

// The raw connection, schema brought up to date. Fixtures and tools that write a data
// folder before a service starts on it may use it as it is.
export function openSqliteFile(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const db = new Database(file);
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = NORMAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  migrateSqlite(db);
  return db;
}

// Each step runs once, in order, in its own transaction together with the bump of
// user_version, so a failed step leaves the database at the previous version.
export function migrateSqlite(db, dir = undefined) {
  const current = db.pragma('user_version', { simple: true });
  for (const step of migrationSteps('sqlite', dir)) {
    if (step.version <= current) continue;
    db.transaction(() => {
      db.exec(step.sql);
      db.pragma(`user_version = ${step.version}`);
    })();
  }
}

const isUnique = (err) => err?.code === 'SQLITE_CONSTRAINT_UNIQUE' || err?.code === 'SQLITE_CONSTRAINT_PRIMARYKEY';

export function sqliteHandle(raw) {
  const statements = new Map();
  const prepared = (sql, pluck = false) => {
    const key = pluck ? `\u0000${sql}` : sql;
    let stmt = statements.get(key);
    if (!stmt) {
      stmt = raw.prepare(sql);
      if (pluck) stmt.pluck();
      statements.set(key, stmt);
    }
    return stmt;
  };
  const marked = (fn) => (...args) => {
    try {
      return fn(...args);
    } catch (err) {
      if (isUnique(err)) err.unique = true;
      throw err;
    }
  };
  // The statements themselves, synchronous; the handle and transactions wrap them.
  const direct = {
    all: marked((sql, params = []) => prepared(sql).all(...params)),
    get: marked((sql, params = []) => prepared(sql).get(...params)),
    value: marked((sql, params = []) => prepared(sql, true).get(...params)),
    run: marked((sql, params = []) => ({ changes: prepared(sql).run(...params).changes })),
  };

  // One connection serves every request. While a transaction waits on something, other
  // calls must not slip into it: they wait for its end.
  let gate = null;
  const free = async () => {
    while (gate) await gate;
  };
  const listeners = new Map();
  const emit = (channel, payload) => {
    for (const fn of listeners.get(channel) ?? []) fn(payload);
  };

  const handle = {
    engine: 'sqlite',
    forUpdate: '',
    async all(sql, params) {
      if (gate) await free();
      return direct.all(sql, params);
    },
    async get(sql, params) {
      if (gate) await free();
      return direct.get(sql, params);
    },
    async value(sql, params) {
      if (gate) await free();
      return direct.value(sql, params);
    },
    async run(sql, params) {
      if (gate) await free();
      return direct.run(sql, params);
    },
    // fn(t) runs inside one transaction; t has the same calls plus onCommit, notify and
    // lock. BEGIN IMMEDIATE takes the write lock at once, so two writers (in this process
    // or another on the same file) queue rather than fail on upgrade; a read-only one
    // needs no lock beyond its snapshot.
    async tx(fn, { readOnly = false } = {}) {
      await free();
      let release;
      gate = new Promise((resolve) => {
        release = resolve;
      });
      const after = [];
      const t = {
        engine: 'sqlite',
        forUpdate: '',
        all: async (sql, params) => direct.all(sql, params),
        get: async (sql, params) => direct.get(sql, params),
        value: async (sql, params) => direct.value(sql, params),
        run: async (sql, params) => direct.run(sql, params),
        tx: (inner) => inner(t),
        onCommit: (cb) => after.push(cb),
        notify: (channel, payload) => after.push(() => emit(channel, payload)),
        // Writers are already serialised by the file's lock.
        lock: async () => {},
      };
      try {
        raw.exec(readOnly ? 'BEGIN' : 'BEGIN IMMEDIATE');
        let result;
        try {
          result = await fn(t);
          raw.exec('COMMIT');
        } catch (err) {
          if (raw.inTransaction) raw.exec('ROLLBACK');
          throw err;
        }
        for (const cb of after) cb();
        return result;
      } finally {
        gate = null;
        release();
      }
    },
    // Outside a transaction a notice goes out at once.
    async notify(channel, payload) {
      emit(channel, payload);
    },
    subscribe(channel, fn) {
      if (!listeners.has(channel)) listeners.set(channel, new Set());
      listeners.get(channel).add(fn);
      return () => listeners.get(channel).delete(fn);
    },
    // One process holds the file: the lock named is always ours.
    async tryLock(name, fn) {
      return { ran: true, value: await fn() };
    },
    // What this process runs, it knows of itself.
    async isLocked() {
      return false;
    },
    async close() {
      await free();
      raw.close();
    },
    raw,
  };
  return handle;
}
