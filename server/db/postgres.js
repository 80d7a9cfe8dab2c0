// The hosted engine: PostgreSQL behind SELVARO_DATABASE_URL, shared by every instance of
// the service. The handle is the one db/index.js describes; what the instances share
// beyond rows goes through the database too: notices (LISTEN/NOTIFY), named locks
// (advisory locks) and the schema's version.
import crypto from 'node:crypto';
import pg from 'pg';
import { migrationSteps } from './migrations.js';

const CHANNEL_PREFIX = 'selvaro_';
// Transactions that lose a serialisation or deadlock race are run again this many times.
const RETRIES = 8;
const RECONNECT_MS = [100, 500, 2000, 5000];

// 64-bit counts and sums come back as numbers: every one we keep (times in milliseconds,
// counts) is far below 2^53.
const types = {
  getTypeParser(oid, format) {
    if (oid === 20 || oid === 1700) return (text) => (text === null ? null : Number(text));
    return pg.types.getTypeParser(oid, format);
  },
};

// `?` placeholders (outside quoted text) become $1, $2…
const converted = new Map();
export function numbered(sql) {
  let out = converted.get(sql);
  if (out !== undefined) return out;
  let n = 0;
  let quoted = false;
  out = '';
  for (const ch of sql) {
    if (ch === "'") quoted = !quoted;
    out += ch === '?' && !quoted ? `$${++n}` : ch;
  }
  converted.set(sql, out);
  return out;
}

// The advisory lock key of a name.
export const lockKey = (name) => crypto.createHash('sha256').update(`selvaro:${name}`).digest().readBigInt64BE(0).toString();

const RETRYABLE = new Set(['40001', '40P01']);

function marked(err) {
  if (err?.code === '23505') err.unique = true;
  return err;
}

// Calls on one client or on the pool.
function caller(target) {
  const query = async (sql, params = [], rowMode) => {
    try {
      return await target.query({ text: numbered(sql), values: params, ...(rowMode ? { rowMode } : {}) });
    } catch (err) {
      throw marked(err);
    }
  };
  return {
    engine: 'postgres',
    forUpdate: ' FOR UPDATE',
    all: async (sql, params) => (await query(sql, params)).rows,
    get: async (sql, params) => (await query(sql, params)).rows[0],
    value: async (sql, params) => (await query(sql, params, 'array')).rows[0]?.[0],
    run: async (sql, params) => ({ changes: (await query(sql, params)).rowCount ?? 0 }),
  };
}

export async function connectPostgres(url, { poolSize = 10, log = console } = {}) {
  const pool = new pg.Pool({ connectionString: url, max: poolSize, types, application_name: 'selvaro' });
  // An idle client that loses its server is dropped by the pool; the error must not end
  // the process.
  pool.on('error', (err) => log.warn?.(`database connection lost: ${err.message}`));
  try {
    await migratePostgres(pool);
  } catch (err) {
    await pool.end().catch(() => {});
    throw err;
  }

  const listeners = new Map();
  const emit = (channel, payload) => {
    for (const fn of listeners.get(channel) ?? []) {
      try {
        fn(payload);
      } catch (err) {
        log.warn?.(`notice handler failed: ${err.message}`);
      }
    }
  };

  // One connection listens for every channel anyone subscribed to; when it is lost it is
  // made again, and subscribers hear `reconnect` (notices in between are lost).
  let listener = null;
  let closing = false;
  let attempt = 0;
  async function listen() {
    if (closing) return;
    const client = new pg.Client({ connectionString: url, types, application_name: 'selvaro-listen' });
    client.on('notification', (msg) => emit(msg.channel.slice(CHANNEL_PREFIX.length), msg.payload));
    client.on('error', () => {});
    client.on('end', () => {
      if (listener === client) listener = null;
      if (closing) return;
      setTimeout(() => listen().catch(() => {}), RECONNECT_MS[Math.min(attempt++, RECONNECT_MS.length - 1)]).unref();
    });
    try {
      await client.connect();
      for (const channel of listeners.keys()) await client.query(`LISTEN "${CHANNEL_PREFIX}${channel}"`);
    } catch (err) {
      client.end().catch(() => {});
      throw err;
    }
    const again = listener !== null || attempt > 0;
    listener = client;
    attempt = 0;
    if (again) emit('reconnect');
  }
  try {
    await listen();
  } catch (err) {
    closing = true;
    await pool.end().catch(() => {});
    throw err;
  }

  const base = caller(pool);

  async function tx(fn, { readOnly = false } = {}) {
    for (let round = 0; ; round++) {
      const client = await pool.connect();
      const after = [];
      const t = {
        ...caller(client),
        tx: (inner) => inner(t),
        onCommit: (cb) => after.push(cb),
        async notify(channel, payload) {
          await client.query('SELECT pg_notify($1, $2)', [CHANNEL_PREFIX + channel, String(payload)]);
          // This instance hears it at once, not only when the notice comes back.
          after.push(() => emit(channel, String(payload)));
        },
        lock: (name) => client.query('SELECT pg_advisory_xact_lock($1::bigint)', [lockKey(name)]),
      };
      let broken = false;
      try {
        await client.query(readOnly ? 'BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY' : 'BEGIN');
        let result;
        try {
          result = await fn(t);
          await client.query('COMMIT');
        } catch (err) {
          await client.query('ROLLBACK').catch(() => {
            broken = true;
          });
          throw err;
        }
        for (const cb of after) cb();
        return result;
      } catch (err) {
        if (RETRYABLE.has(err?.code) && round < RETRIES) {
          await new Promise((r) => setTimeout(r, Math.random() * 10 * (round + 1)));
          continue;
        }
        throw err;
      } finally {
        client.release(broken);
      }
    }
  }

  return {
    ...base,
    tx,
    async notify(channel, payload) {
      await pool.query('SELECT pg_notify($1, $2)', [CHANNEL_PREFIX + channel, String(payload)]);
      emit(channel, String(payload));
    },
    subscribe(channel, fn) {
      if (!listeners.has(channel)) {
        listeners.set(channel, new Set());
        if (channel !== 'reconnect') listener?.query(`LISTEN "${CHANNEL_PREFIX}${channel}"`).catch(() => {});
      }
      listeners.get(channel).add(fn);
      return () => listeners.get(channel).delete(fn);
    },
    // Runs fn while holding the named lock on a connection of its own; another instance
    // (or this one) asking meanwhile gets { ran: false } at once. An instance that dies
    // loses its connection, and the lock with it.
    async tryLock(name, fn) {
      const client = await pool.connect();
      const key = lockKey(name);
      try {
        const got = (await client.query('SELECT pg_try_advisory_lock($1::bigint) AS got', [key])).rows[0].got;
        if (!got) return { ran: false };
        try {
          return { ran: true, value: await fn() };
        } finally {
          await client.query('SELECT pg_advisory_unlock($1::bigint)', [key]);
        }
      } finally {
        client.release();
      }
    },
    // Whether some instance holds the named lock of tryLock now.
    async isLocked(name) {
      return (await pool.query(`SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted AND objsubid = 1
        AND database = (SELECT oid FROM pg_database WHERE datname = current_database())
        AND ((classid::bigint << 32) | objid::bigint) = $1::bigint) AS held`, [lockKey(name)])).rows[0].held;
    },
    async close() {
      closing = true;
      await listener?.end().catch(() => {});
      await pool.end();
    },
    pool,
  };
}

// Steps not yet applied run in order, each in its own transaction with its row in
// schema_migrations; instances starting together wait for one another on a lock.
export async function migratePostgres(pool) {
  const client = await pool.connect();
  const key = lockKey('schema');
  try {
    await client.query('SELECT pg_advisory_lock($1::bigint)', [key]);
    await client.query(`CREATE TABLE IF NOT EXISTS schema_migrations (
      version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT NOT NULL)`);
    const done = new Set((await client.query('SELECT version FROM schema_migrations')).rows.map((r) => r.version));
    for (const step of migrationSteps('postgres')) {
      if (done.has(step.version)) continue;
      await client.query('BEGIN');
      try {
        await client.query(step.sql);
        await client.query('INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)', [step.version, step.name, Date.now()]);
        await client.query('COMMIT');
      } catch (err) {
        await client.query('ROLLBACK').catch(() => {});
        throw new Error(`schema step ${step.version} (${step.name}) failed: ${err.message}`);
      }
    }
  } finally {
    await client.query('SELECT pg_advisory_unlock($1::bigint)', [key]).catch(() => {});
    client.release();
  }
}
