// The chord symbols the catalogue stores: a root (one of the shared vocabulary's seventeen names),
// one of its thirteen qualities and optionally "/" and a bass note (G/B, Dm7/C), or "N.C." for no
// chord. Stricter than the interface's reading, which takes unknown suffixes as plain triads: what
// is stored must be a chord every page names the same way.
import { NO_CHORD, QUALITIES, ROOTS } from '../../engine/js/chords.js';

export { NO_CHORD, QUALITIES };

// As a keyboard player sounds them: the ninth of add9 above the octave rather than beside the root.
const SOUNDED = { ...QUALITIES, add9: [0, 4, 7, 14] };

const CHORD_RE = /^([A-G][#b]?)([^/]*)(?:\/([A-G][#b]?))?$/;

// { root: pitch class, intervals (as sounded), bass: pitch class or null } or null for "N.C." and
// anything unreadable, an odd bass ("C/H", "C/", "/G", "C/E/G") included.
export function parseChord(symbol) {
  if (typeof symbol !== 'string' || symbol === NO_CHORD || symbol.length > 16) return null;
  const m = CHORD_RE.exec(symbol);
  if (!m || !ROOTS.has(m[1]) || !Object.hasOwn(QUALITIES, m[2])) return null;
  if (m[3] !== undefined && !ROOTS.has(m[3])) return null;
  const root = ROOTS.get(m[1]);
  const bass = m[3] === undefined ? null : ROOTS.get(m[3]);
  return { root, intervals: SOUNDED[m[2]], bass: bass === root ? null : bass };
}

export function isChordSymbol(symbol) {
  return symbol === NO_CHORD || parseChord(symbol) !== null;
}

// A key: a root name with "m" for minor.
export function isKeySymbol(key) {
  return /^[A-G][#b]?m?$/.test(key);
}
