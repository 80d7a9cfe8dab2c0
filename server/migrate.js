// Copies an instance's SQLite database into an empty PostgreSQL database, for moving a
// service from one machine to several instances:
//
//   SELVARO_DATABASE_URL=postgres://… node server/migrate.js --from-sqlite data/selvaro.db
//
// The target's schema is made first (as a service starting on it would). The copy is one
// transaction: each table's rows, in an order that satisfies the foreign keys, then the row
// count and a checksum of every table compared on both sides; any difference, or a target
// that already holds data, and nothing is written. Stop the service using the file first.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openSqliteFile } from './db/sqlite.js';
import { connectPostgres } from './db/postgres.js';

const BATCH = 500;
// Tables the schema fills with its own defaults; the copy replaces their rows.
const SEEDED = new Set(['categories', 'state']);
const SKIPPED = new Set(['schema_migrations']);

export class CopyError extends Error {}

// A row's values in column order, as text that reads the same from either engine.
function canonical(columns, row) {
  return JSON.stringify(columns.map((c) => {
    const v = row[c];
    if (v === null || v === undefined) return null;
    if (Buffer.isBuffer(v)) return `\\x${v.toString('hex')}`;
    return v;
  }));
}

// An order-free checksum of a table: the sum of its rows' SHA-256 values, modulo 2^256.
function checksum() {
  let sum = 0n;
  return {
    add(text) {
      sum = (sum + BigInt(`0x${crypto.createHash('sha256').update(text).digest('hex')}`)) % (1n << 256n);
    },
    hex: () => sum.toString(16).padStart(64, '0'),
  };
}

// Tables ordered so that every table comes after the ones its foreign keys point at.
function byDependencies(tables, edges) {
  const out = [];
  const done = new Set();
  const visit = (t, trail = new Set()) => {
    if (done.has(t)) return;
    if (trail.has(t)) throw new CopyError(`the foreign keys of ${t} go round in a circle`);
    trail.add(t);
    for (const [child, parent] of edges) if (child === t && parent !== t && tables.includes(parent)) visit(parent, trail);
    done.add(t);
    out.push(t);
  };
  for (const t of [...tables].sort()) visit(t);
  return out;
}

// { tables: [{ name, rows, checksum }] } once copied and checked; throws CopyError (nothing
// written) otherwise. `log(line)` hears the progress.
export async function copySqliteToPostgres(sqliteFile, databaseUrl, { log = () => {} } = {}) {
  if (!fs.existsSync(sqliteFile)) throw new CopyError(`${sqliteFile} does not exist`);
  // The source gets the current schema first, as the service itself would give it.
  const source = openSqliteFile(sqliteFile);
  const target = await connectPostgres(databaseUrl, { poolSize: 2, log: { warn: () => {} } });
  try {
    const sourceTables = source.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")
      .pluck().all().filter((t) => !SKIPPED.has(t));
    const targetColumns = new Map();
    for (const r of await target.all(`SELECT table_name, column_name FROM information_schema.columns
      WHERE table_schema = current_schema() ORDER BY table_name, ordinal_position`)) {
      if (!targetColumns.has(r.table_name)) targetColumns.set(r.table_name, []);
      targetColumns.get(r.table_name).push(r.column_name);
    }
    const plan = [];
    for (const table of sourceTables) {
      const theirs = targetColumns.get(table);
      if (!theirs) throw new CopyError(`the target has no table "${table}": are both at the same version of the service?`);
      const ours = source.prepare(`SELECT name FROM pragma_table_info(?)`).pluck().all(table);
      const missing = ours.filter((c) => !theirs.includes(c));
      if (missing.length) throw new CopyError(`the target's table "${table}" lacks ${missing.join(', ')}`);
      // The target's rowid column keeps SQLite's own order of rows made in one millisecond.
      const withRowid = theirs.includes('rowid') && !ours.includes('rowid');
      plan.push({ table, columns: withRowid ? [...ours, 'rowid'] : ours, withRowid });
    }
    const edges = (await target.all(`SELECT conrelid::regclass::text AS child, confrelid::regclass::text AS parent
      FROM pg_constraint WHERE contype = 'f' AND connamespace = current_schema()::regnamespace`)).map((r) => [r.child, r.parent]);
    const order = byDependencies(plan.map((p) => p.table), edges);
    const planOf = new Map(plan.map((p) => [p.table, p]));

    const readRows = function* ({ table, columns, withRowid }) {
      const list = columns.map((c) => (c === 'rowid' && withRowid ? 'rowid AS rowid' : `"${c}"`)).join(', ');
      yield* source.prepare(`SELECT ${list} FROM "${table}"`).iterate();
    };

    return await target.tx(async (t) => {
      for (const { table } of plan) {
        if (SEEDED.has(table)) continue;
        if (Number(await t.value(`SELECT COUNT(*) FROM "${table}"`)) > 0) {
          throw new CopyError(`the target database already holds data (table "${table}"): copy only into an empty database`);
        }
      }
      for (const table of [...order].reverse()) if (SEEDED.has(table)) await t.run(`DELETE FROM "${table}"`);

      for (const table of order) {
        const p = planOf.get(table);
        const cols = p.columns.map((c) => `"${c}"`).join(', ');
        let batch = [];
        let copied = 0;
        const flush = async () => {
          if (!batch.length) return;
          const rows = batch.map((_, i) => `(${p.columns.map((__, j) => `$${i * p.columns.length + j + 1}`).join(', ')})`);
          await t.run(`INSERT INTO "${table}" (${cols}) VALUES ${rows.join(', ')}`, batch.flatMap((row) => p.columns.map((c) => row[c])));
          copied += batch.length;
          batch = [];
        };
        for (const row of readRows(p)) {
          batch.push(row);
          if (batch.length >= BATCH) {
            await flush();
            if (copied % (BATCH * 20) === 0) log(`${table}: ${copied} rows…`);
          }
        }
        await flush();
        log(`${table}: ${copied} rows copied`);
      }

      // Counters of generated columns continue after the copied values.
      const identities = await t.all(`SELECT table_name, column_name FROM information_schema.columns
        WHERE table_schema = current_schema() AND is_identity = 'YES'`);
      for (const { table_name: table, column_name: column } of identities) {
        if (!planOf.has(table)) continue;
        await t.value(`SELECT setval(pg_get_serial_sequence('"${table}"', '${column}'),
          GREATEST((SELECT MAX("${column}") FROM "${table}"), 1), (SELECT MAX("${column}") FROM "${table}") IS NOT NULL)`);
      }

      // The same rows on both sides: counts and checksums over the copied columns.
      const report = [];
      for (const table of order) {
        const p = planOf.get(table);
        const left = checksum();
        let leftRows = 0;
        for (const row of readRows(p)) {
          left.add(canonical(p.columns, row));
          leftRows += 1;
        }
        const right = checksum();
        let rightRows = 0;
        const list = p.columns.map((c) => `"${c}"`).join(', ');
        for (const row of await t.all(`SELECT ${list} FROM "${table}"`)) {
          right.add(canonical(p.columns, row));
          rightRows += 1;
        }
        if (leftRows !== rightRows) throw new CopyError(`table "${table}": ${leftRows} rows in SQLite, ${rightRows} in PostgreSQL`);
        if (left.hex() !== right.hex()) throw new CopyError(`table "${table}": the copied rows differ from the original`);
        report.push({ name: table, rows: leftRows, checksum: left.hex() });
      }
      return { tables: report };
    });
  } finally {
    source.close();
    await target.close();
  }
}

async function main(argv) {
  const at = argv.indexOf('--from-sqlite');
  const file = at >= 0 ? argv[at + 1] : undefined;
  const url = process.env.SELVARO_DATABASE_URL;
  if (!file || !url) {
    console.error('usage: SELVARO_DATABASE_URL=postgres://user@host/db node server/migrate.js --from-sqlite PATH/selvaro.db');
    return 2;
  }
  try {
    const { tables } = await copySqliteToPostgres(path.resolve(file), url, { log: (line) => console.error(line) });
    const width = Math.max(...tables.map((t) => t.name.length));
    for (const t of tables) console.log(`${t.name.padEnd(width)}  ${String(t.rows).padStart(9)} rows  sha256-sum ${t.checksum.slice(0, 16)}`);
    console.log('Copied and verified: every table has the same rows in PostgreSQL.');
    return 0;
  } catch (err) {
    console.error(`Nothing was copied: ${err.message}`);
    return 1;
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv.slice(2));
}
