// The start-up floor: a Fastify app with no routes, on the same modules, printing the
// same kind of line once it listens.
import Fastify from 'fastify';

const app = Fastify();
await app.listen({ port: 0, host: '127.0.0.1' });
process.stdout.write(`bare listening on http://127.0.0.1:${app.server.address().port}\n`);
process.on('SIGTERM', () => app.close().then(() => process.exit(0)));
