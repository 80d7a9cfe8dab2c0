// The two type families ship with the interface (visual/fonts.css). A web font service can
// still be named at build time (VITE_FONT_SERVICE, empty by default); its style sheet is then
// added after ours, and the fallback stacks carry the look when neither can be had.
const FAMILIES = 'family=Barlow+Condensed:wght@600;700;800;900&family=DM+Sans:wght@400;500;600;700&display=swap';

export const FONT_SERVICE = String(import.meta.env?.VITE_FONT_SERVICE ?? '').replace(/\/+$/, '');

export function loadWebFonts(doc = globalThis.document, base = FONT_SERVICE) {
  if (!doc?.head || !base || doc.getElementById('web-fonts')) return null;
  const link = doc.createElement('link');
  link.id = 'web-fonts';
  link.rel = 'stylesheet';
  link.href = `${base}/css2?${FAMILIES}`;
  doc.head.appendChild(link);
  return link;
}
