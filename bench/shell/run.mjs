// Cold start to first paint, executable size and resident memory of build/selvaro, next to a
// minimal WebKitGTK window showing the same start page from plain files. Expects DISPLAY to be
// a running X server with a window manager; a song service must already answer on port 3000.
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, chmodSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const [shellBin, peerBin, distDir, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg || 5);
const tmp = mkdtempSync(path.join(os.tmpdir(), 'selvaro-bench-'));

// The shell runs from a copy outside the checkout so it finds no server/index.js to launch.
mkdirSync(path.join(tmp, 'bin'));
const shellCopy = path.join(tmp, 'bin', 'selvaro');
copyFileSync(shellBin, shellCopy);
chmodSync(shellCopy, 0o755);

// The same start page as plain files; its absolute asset paths made relative for file: URLs.
const pageDir = path.join(tmp, 'page');
cpSync(distDir, pageDir, { recursive: true });
const indexFile = path.join(pageDir, 'index.html');
writeFileSync(indexFile, readFileSync(indexFile, 'utf8').replace(/(src|href)="\/(?!\/)/g, '$1="./'));

function rssKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

// The process and every process below it (WebKit's web and network processes).
function treeRssKiB(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  let total = 0;
  for (const [pid] of parent) {
    for (let p = pid; p; p = parent.get(p)) {
      if (p === root) {
        total += rssKiB(pid);
        break;
      }
    }
  }
  return total;
}

function once(bin, args, env, isPaint) {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(path.join(tmp, 'home-'));
    const t0 = process.hrtime.bigint();
    const child = spawn(bin, args, {
      env: { ...process.env, ...env, XDG_DATA_HOME: `${home}/d`, XDG_CACHE_HOME: `${home}/c`, NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(bin)} did not paint within 60 s`));
    }, 60000);
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (!isPaint(line)) return;
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      // Memory once the first paint is done and the page has settled for a moment.
      setTimeout(() => {
        const rss = rssKiB(child.pid);
        const tree = treeRssKiB(child.pid);
        clearTimeout(timer);
        child.once('exit', () => resolve({ ms, rss, tree }));
        child.kill('SIGTERM');
      }, 1000);
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const shell = { name: 'build/selvaro', runs: [] };
const peer = { name: 'minimal WebKitGTK window', runs: [] };
for (let i = 0; i < RUNS; i++) {
  // Alternate the order so neither side always benefits from the other's warm caches.
  const order = i % 2 ? [peer, shell] : [shell, peer];
  for (const side of order) {
    side.runs.push(
      side === shell
        ? await once(shellCopy, [], { SELVARO_TEST_REPORT: '1' }, (l) => l.includes('"event":"paint"'))
        : await once(peerBin, [`file://${indexFile}`], {}, (l) => l === 'paint'),
    );
  }
}
rmSync(tmp, { recursive: true, force: true });

const row = (side, bin) => {
  const mib = (kib) => (kib / 1024).toFixed(1);
  return `| ${side.name.padEnd(26)} | ${median(side.runs.map((r) => r.ms)).toFixed(0).padStart(8)} | ${(statSync(bin).size / 1048576).toFixed(2).padStart(8)} | ${mib(median(side.runs.map((r) => r.rss))).padStart(9)} | ${mib(median(side.runs.map((r) => r.tree))).padStart(10)} |`;
};
console.log(`Cold start to first paint, median of ${RUNS} runs each (service already up)`);
console.log('| program                    | paint ms | exe MiB  | RSS MiB   | +children  |');
console.log('|----------------------------|----------|----------|-----------|------------|');
console.log(row(shell, shellBin));
console.log(row(peer, peerBin));
const ratio = median(shell.runs.map((r) => r.ms)) / median(peer.runs.map((r) => r.ms));
console.log(`shell / peer start-up time: ${ratio.toFixed(2)}×`);
