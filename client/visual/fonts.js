// The two type families come from a web font service whose address is a build setting
// (VITE_FONT_SERVICE; empty turns web fonts off). The style sheet's fallback stacks carry the
// look when the service cannot be reached, as in an offline desktop.
const DEFAULT_FONT_SERVICE = 'https://fonts.googleapis.com';
const FAMILIES = 'family=Barlow+Condensed:wght@600;700;800;900&family=DM+Sans:wght@400;500;600;700&display=swap';

export const FONT_SERVICE = String(import.meta.env?.VITE_FONT_SERVICE ?? DEFAULT_FONT_SERVICE).replace(/\/+$/, '');

export function loadWebFonts(doc = globalThis.document, base = FONT_SERVICE) {
  if (!doc?.head || !base || doc.getElementById('web-fonts')) return null;
  const link = doc.createElement('link');
  link.id = 'web-fonts';
  link.rel = 'stylesheet';
  link.href = `${base}/css2?${FAMILIES}`;
  doc.head.appendChild(link);
  return link;
}
