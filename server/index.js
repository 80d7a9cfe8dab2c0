// Starts the song service: `node server/index.js` from the repository root.
import { loadConfig } from './config.js';
import { buildApp } from './app.js';
import { PRIVATE_UMASK } from './lib/data-folder.js';

async function main() {
  // Everything the service writes (database, recordings, mails with sign-in links) is for
  // the user running it alone.
  process.umask(PRIVATE_UMASK);
  const config = loadConfig();
  // Logs go to standard error: standard output carries only the listening line.
  const app = await buildApp(config, { logger: { level: config.logLevel, stream: process.stderr } });
  await app.listen({ port: config.port, host: config.host });
  const { port } = app.server.address();
  const shownHost = config.host.includes(':') ? `[${config.host}]` : config.host;
  // Harnesses and the desktop shell read this exact line to learn the port.
  process.stdout.write(`Selvaro song service listening on http://${shownHost}:${port}\n`);

  // Build the catalogue list and its compressed forms now, while the interface is
  // still loading, rather than on its first request.
  setImmediate(async () => {
    try {
      const entry = await app.catalog.current();
      app.catalog.encoded(entry, 'br');
      app.catalog.encoded(entry, 'gzip');
    } catch (err) {
      app.log.warn({ err }, 'catalogue warm-up failed');
    }
  });

  if (config.demo) {
    // The demo songs are synthesised and analysed in the background: the service
    // answers at once and the songs join the catalogue when they are ready.
    import('./demo/seed.js')
      .then(({ seedDemoSongs }) => seedDemoSongs(app))
      .catch((err) => app.log.warn({ err }, 'demo songs not seeded'));
  }

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await app.close().catch(() => {});
    process.exit(0);
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
  // Started by the desktop window: it holds our standard input open while it runs, and its end,
  // however abrupt, ends that input.
  if (process.env.SELVARO_STOP_WITH_PARENT === '1') {
    process.stdin.on('end', stop).on('close', stop).on('error', stop);
    process.stdin.resume();
  }
}

main().catch((err) => {
  console.error(`Selvaro song service failed to start: ${err.message}`);
  process.exit(1);
});
