// A throwaway PostgreSQL cluster for the tests and benchmarks: Debian's server binaries,
// initdb into a temporary folder, listening only on a socket in that folder (no port to
// clash with anything), run as an unprivileged user, stopped and removed at the end. The
// machine's own clusters are never touched.
//
//   node server/test/postgres-cluster.js -- COMMAND…   runs COMMAND with SELVARO_TEST_PG_URL
//                                                      naming a fresh cluster
import { execFileSync, spawnSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RUN_AS = 'nobody';

// The newest server installed under /usr/lib/postgresql, or the one on the PATH.
export function postgresBin() {
  const root = '/usr/lib/postgresql';
  const versions = fs.existsSync(root) ? fs.readdirSync(root).filter((v) => fs.existsSync(path.join(root, v, 'bin', 'initdb'))) : [];
  versions.sort((a, b) => Number(b) - Number(a));
  if (versions.length) return path.join(root, versions[0], 'bin');
  const found = spawnSync('sh', ['-c', 'command -v initdb'], { encoding: 'utf8' }).stdout.trim();
  if (found) return path.dirname(found);
  throw new Error('PostgreSQL is not installed (Debian package "postgresql"): run scripts/setup.sh');
}

// The server refuses to run as root; as root, it runs as an unprivileged user instead.
function asOwner(bin, args, options = {}) {
  const root = process.getuid?.() === 0;
  return root ? ['runuser', ['-u', RUN_AS, '--', bin, ...args], options] : [bin, args, options];
}

function run(bin, args) {
  const [cmd, argv] = asOwner(bin, args);
  execFileSync(cmd, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
}

// Starts a cluster; { url(db), dir, stop() }. `durable` keeps the server's own guarantees
// (fsync, synchronous commit) for measurements; tests do without them for speed, since
// they only ever stop the service, never the database's machine.
export function startCluster({ durable = false } = {}) {
  const bin = postgresBin();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'selvaro-pg-'));
  if (process.getuid?.() === 0) {
    const { uid, gid } = userIds(RUN_AS);
    fs.chownSync(dir, uid, gid);
  }
  const data = path.join(dir, 'data');
  run(path.join(bin, 'initdb'), ['-D', data, '-U', 'selvaro', '--auth=trust', '--encoding=UTF8', '--locale=C.UTF-8', '--no-sync', '--no-instructions']);
  const settings = [
    "listen_addresses=''",
    `unix_socket_directories='${dir}'`,
    'max_connections=300',
    'shared_buffers=64MB',
    ...(durable ? [] : ['fsync=off', 'synchronous_commit=off', 'full_page_writes=off']),
  ];
  const conf = path.join(data, 'postgresql.conf');
  const [cmd, argv] = asOwner('sh', ['-c', `cat >> '${conf}'`]);
  execFileSync(cmd, argv, { input: settings.join('\n') + '\n' });
  run(path.join(bin, 'pg_ctl'), ['-D', data, '-l', path.join(dir, 'server.log'), '-w', '-t', '60', 'start']);
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    try {
      run(path.join(bin, 'pg_ctl'), ['-D', data, '-m', 'immediate', '-w', 'stop']);
    } catch {
      // Already gone: nothing to stop.
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return {
    dir,
    url: (db = 'postgres') => `postgres://selvaro@localhost/${db}?host=${encodeURIComponent(dir)}`,
    stop,
  };
}

function userIds(name) {
  const line = fs.readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
  if (!line) throw new Error(`no user "${name}" to run PostgreSQL as`);
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

// As a command: a cluster for the duration of another command.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const at = process.argv.indexOf('--');
  const command = at >= 0 ? process.argv.slice(at + 1) : [];
  if (!command.length) {
    console.error('usage: node server/test/postgres-cluster.js -- COMMAND [ARGS…]');
    process.exit(2);
  }
  const cluster = startCluster();
  const child = spawn(command[0], command.slice(1), { stdio: 'inherit', env: { ...process.env, SELVARO_TEST_PG_URL: cluster.url() } });
  const end = (code) => {
    cluster.stop();
    process.exit(code);
  };
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => child.kill(signal));
  child.on('exit', (code, signal) => end(code ?? (signal ? 1 : 0)));
}
