// The chord vocabulary the catalogue stores: a root A-G with an optional sharp or
// flat, one of thirteen qualities and optionally "/" and a bass note (G/B, Dm7/C), or "N.C."
// for no chord.
const ROOTS = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

// Semitones above the root for each quality.
export const QUALITIES = {
  '': [0, 4, 7],
  m: [0, 3, 7],
  7: [0, 4, 7, 10],
  m7: [0, 3, 7, 10],
  maj7: [0, 4, 7, 11],
  6: [0, 4, 7, 9],
  m6: [0, 3, 7, 9],
  sus2: [0, 2, 7],
  sus4: [0, 5, 7],
  dim: [0, 3, 6],
  aug: [0, 4, 8],
  m7b5: [0, 3, 6, 10],
  add9: [0, 4, 7, 14],
};

export const NO_CHORD = 'N.C.';
const CHORD_RE = /^([A-G])([#b]?)([^/]*)(?:\/([A-G])([#b]?))?$/;

// { root: pitch class, intervals, bass: pitch class or null } or null for "N.C." and anything
// unreadable, an odd bass ("C/H", "C/", "C/E/G") included.
export function parseChord(symbol) {
  if (typeof symbol !== 'string' || symbol === NO_CHORD || symbol.length > 16) return null;
  const m = CHORD_RE.exec(symbol);
  if (!m || !Object.hasOwn(QUALITIES, m[3])) return null;
  const pc = (letter, accidental) => (ROOTS[letter] + (accidental === '#' ? 1 : accidental === 'b' ? -1 : 0) + 12) % 12;
  const root = pc(m[1], m[2]);
  const bass = m[4] ? pc(m[4], m[5]) : null;
  return { root, intervals: QUALITIES[m[3]], bass: bass === root ? null : bass };
}

export function isChordSymbol(symbol) {
  return symbol === NO_CHORD || parseChord(symbol) !== null;
}

// A key: a root name with "m" for minor.
export function isKeySymbol(key) {
  return /^[A-G][#b]?m?$/.test(key);
}
