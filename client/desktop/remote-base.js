// Imported first by the application script, so that it runs before any request: pages
// served from the host's embedded files send their service requests to the remote base.
import { REMOTE_SERVICE_BASE, redirectServiceRequests, servedByHost } from './host.js';

if (servedByHost) redirectServiceRequests(globalThis, REMOTE_SERVICE_BASE);
globalThis.__SELV_REMOTE_API = REMOTE_SERVICE_BASE;
