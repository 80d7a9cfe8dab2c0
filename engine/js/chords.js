// The chord vocabulary the whole system shares: the engine names chords with it, the interface
// reads and spells them with it, and the song service checks what it stores against it. Kept in
// one place so a quality added or a root renamed cannot leave one side reading chords the other
// writes as something else.

// What a beat without a chord is called, in stored songs and on screen.
export const NO_CHORD = 'N.C.';

// Twelve pitch classes (C = 0) in their two spellings.
export const SHARP = Object.freeze(['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']);
export const FLAT = Object.freeze(['C', 'Db', 'D', 'Eb', 'E', 'F', 'Gb', 'G', 'Ab', 'A', 'Bb', 'B']);

// The seventeen root names and their pitch classes. Cb, Fb, E# and B# are deliberately absent:
// a chord symbol spelled that way is not one this system writes.
export const ROOTS = new Map([...SHARP.map((n, pc) => [n, pc]), ...FLAT.map((n, pc) => [n, pc])]);

// Semitones above the root of each quality's tones, in the order the tones are listed. The ninth
// of add9 is folded into the octave and listed second, so Cadd9 reads C D E G.
export const QUALITIES = Object.freeze({
  '': Object.freeze([0, 4, 7]),
  m: Object.freeze([0, 3, 7]),
  7: Object.freeze([0, 4, 7, 10]),
  m7: Object.freeze([0, 3, 7, 10]),
  maj7: Object.freeze([0, 4, 7, 11]),
  6: Object.freeze([0, 4, 7, 9]),
  m6: Object.freeze([0, 3, 7, 9]),
  sus2: Object.freeze([0, 2, 7]),
  sus4: Object.freeze([0, 5, 7]),
  dim: Object.freeze([0, 3, 6]),
  aug: Object.freeze([0, 4, 8]),
  m7b5: Object.freeze([0, 3, 6, 10]),
  add9: Object.freeze([0, 2, 4, 7]),
});

// The order chord lists (the reference, the quiz) show the qualities in; numeric suffixes first.
export const QUALITY_LIST = Object.freeze(['6', '7', '', 'm', 'm7', 'maj7', 'm6', 'sus2', 'sus4', 'dim', 'aug', 'm7b5', 'add9']);
