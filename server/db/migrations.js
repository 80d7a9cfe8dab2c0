// The schema's history, one numbered list for both engines: `NNN-name.sql` is a step,
// run as it stands on both when its SQL is common to them; a `NNN-name.pg.sql` beside it
// is what PostgreSQL runs instead where the two speak differently.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const MIGRATIONS_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'migrations');

// [{ version, name, sql }] in order, for 'sqlite' or 'postgres'.
export function migrationSteps(engine, dir = MIGRATIONS_DIR) {
  const names = fs.readdirSync(dir);
  return names
    .filter((f) => /^\d+-.+\.sql$/.test(f) && !f.endsWith('.pg.sql'))
    .map((file) => {
      const version = parseInt(file, 10);
      const pg = file.replace(/\.sql$/, '.pg.sql');
      const chosen = engine === 'postgres' && names.includes(pg) ? pg : file;
      return { version, name: file.replace(/^\d+-|\.sql$/g, ''), sql: fs.readFileSync(path.join(dir, chosen), 'utf8') };
    })
    .sort((a, b) => a.version - b.version)
    .map((step, i, steps) => {
      // Two steps of one number would leave a database that ran one of them without the
      // other, for good: refuse to start instead.
      if (i > 0 && steps[i - 1].version === step.version) {
        throw new Error(`Two schema steps are numbered ${step.version} (${steps[i - 1].name}, ${step.name}): renumber one.`);
      }
      return step;
    });
}
