// How large a request body may be. Every JSON call gets JSON_BODY_LIMIT: sign-in, forms
// and settings are a few hundred bytes, and a small cap keeps a flood of large bodies
// from filling memory. A route that carries more names its own limit in its options:
//
//   app.patch('/api/songs/:id', { bodyLimit: ANALYSIS_BODY_LIMIT, schema }, handler)
//
// Uploads of recordings are multipart and limited by the upload setting instead.
export const JSON_BODY_LIMIT = 64 * 1024;
// Room for the largest analysis the checks accept (its beats and chords as JSON text), for
// analysis records and chord edits.
export const ANALYSIS_BODY_LIMIT = 4 * 1024 * 1024;

// "64 KB", "8 MB": the limit as the error message names it.
export function sizeText(bytes) {
  return bytes >= 1024 * 1024 ? `${Math.round(bytes / 1048576)} MB` : `${Math.round(bytes / 1024)} KB`;
}
