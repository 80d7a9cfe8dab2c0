// The `Chords` module: the chord vocabulary, the naming helpers pages use, and the voicings. It
// holds no state of its own apart from the voicing cache, and is published once under the global
// name `Chords` for code that reaches it that way (the song player, the analysis pages).
import * as symbols from './symbols.js';
import * as labels from './labels.js';
import * as voicings from './voicings.js';

export const Chords = Object.freeze({
  SHARP: symbols.SHARP,
  FLAT: symbols.FLAT,
  QUALITIES: symbols.QUALITIES,
  QUALITY_LIST: symbols.QUALITY_LIST,
  parse: symbols.parse,
  name: symbols.name,
  format: symbols.format,
  transpose: symbols.transpose,
  simplify: symbols.simplify,
  tones: symbols.tones,
  chordColor: symbols.chordColor,
  keyPrefersFlat: symbols.keyPrefersFlat,
  normalizeChord: symbols.normalizeChord,
  distinctChords: symbols.distinctChords,
  songChords: symbols.songChords,
  songPrefersFlat: symbols.songPrefersFlat,
  spellForSong: symbols.spellForSong,
  toneNames: symbols.toneNames,
  songDifficulty: symbols.songDifficulty,
  difficultyShort: symbols.difficultyShort,
  solfegeNote: labels.solfegeNote,
  chordLabel: labels.chordLabel,
  keyLabel: labels.keyLabel,
  keyShortLabel: labels.keyShortLabel,
  useLanguage: labels.useLanguage,
  GUITAR_TUNING: voicings.GUITAR_TUNING,
  UKE_TUNING: voicings.UKE_TUNING,
  guitarShape: voicings.guitarShape,
  ukeShape: voicings.ukeShape,
  pianoNotes: voicings.pianoNotes,
});

globalThis.Chords = Chords;

export default Chords;
