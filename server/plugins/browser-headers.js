// What browsers are told about every answer: which sources the interface may load, that no
// other site may frame it, how much of our addresses leaves with a link, and that answers
// about people are never kept in a cache.

// The interface loads its scripts, styles, fonts, pictures and recordings from this service
// and talks only to it. Beyond that: the video platform's player script and frame, its
// preview pictures (any https address the platform gives), the analysis engine's
// WebAssembly, and style attributes in drawn markup. Scripts are never inline.
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval' https://www.youtube.com",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: https:",
  "font-src 'self'",
  "media-src 'self' blob:",
  "connect-src 'self'",
  'frame-src https://www.youtube.com https://www.youtube-nocookie.com',
  "worker-src 'self'",
  "manifest-src 'self'",
  "object-src 'none'",
  "base-uri 'self'",
  "form-action 'self'",
  "frame-ancestors 'none'",
].join('; ');

export function browserHeaders(app) {
  app.addHook('onSend', async (request, reply) => {
    // Recordings, pages and JSON are served with their declared types only: a browser must
    // never guess that an upload is HTML or script.
    reply.header('X-Content-Type-Options', 'nosniff');
    reply.header('Content-Security-Policy', CONTENT_SECURITY_POLICY);
    // For browsers that predate frame-ancestors: the administration panel's buttons must
    // never sit under another site's page.
    reply.header('X-Frame-Options', 'DENY');
    // Links to other sites learn our origin, never a path that may hold a reset token.
    reply.header('Referrer-Policy', 'strict-origin-when-cross-origin');
    // Service answers speak of the member who asked (their account, their lists, other
    // members for an administrator): no cache keeps them. Answers that set their own policy
    // (the catalogue's revalidated list) keep it.
    if (request.url.startsWith('/api/') && !reply.hasHeader('Cache-Control')) reply.header('Cache-Control', 'no-store');
  });
}
