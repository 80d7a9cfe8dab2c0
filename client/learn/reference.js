// The plain logic behind the learning pages: which root an address asks for, the primary
// chords of a major key, how a chord's notes are written, and the quiz's questions.
import { QUALITY_LIST, format, keyPrefersFlat, parse, simplify, toneNames } from '../theory/symbols.js';

// "/chords/{root}": the piece read as a whole number; anything else ("5abc", "3.7", "x") is C,
// and numbers past the ends stick to C and B.
export function referenceRoot(piece) {
  const text = String(piece ?? '').trim();
  if (!/^\d+$/.test(text)) return 0;
  return Math.min(11, Number(text));
}

// The page is written as the root's major key spells it: Bb, Eb and Ab rather than A#, D# and G#.
export const referenceFlat = (root) => keyPrefersFlat(root, '');

// (semitones above the root, quality, English label, French label): I ii iii IV V vi.
export const PRIMARY_CHORDS = Object.freeze([
  [0, '', 'major · I', 'majeur · I'],
  [2, 'm', 'minor · ii', 'mineur · ii'],
  [4, 'm', 'minor · iii', 'mineur · iii'],
  [5, '', 'major · IV', 'majeur · IV'],
  [7, '', 'major · V', 'majeur · V'],
  [9, 'm', 'minor · vi', 'mineur · vi'],
]);

// The notes of a chord, each letter following its interval from the root (Cm is C · Eb · G),
// each written by `name` (French pages pass the solfège names).
export function noteLine(chord, flat = false, name = (n) => n) {
  return toneNames(chord, flat).map(name).join(' · ');
}

export const QUESTION_COUNT = 10;

// A chord on its own is spelled as the key it would be the tonic of (Eb7 and Bb6, not D#7 and
// A#6; C#m, not Dbm), the same rule the rest of the application spells keys by.
export function chordSpelling(root, quality) {
  const minor = parse(simplify(format(0, quality, false)))?.quality === 'm';
  return keyPrefersFlat(root, minor ? 'm' : '');
}

// All 156 chords, root by root, each root's qualities in the vocabulary's order.
export const CHORD_POOL = Object.freeze(
  Array.from({ length: 12 }, (_, root) => QUALITY_LIST.map((q) => format(root, q, chordSpelling(root, q)))).flat(),
);

// Fisher-Yates on a copy. `random` returns [0, 1) like Math.random.
export function shuffle(list, random = Math.random) {
  const out = list.slice();
  for (let p = out.length - 1; p >= 1; p--) {
    const m = Math.floor(random() * (p + 1));
    [out[p], out[m]] = [out[m], out[p]];
  }
  return out;
}

export function drawQuestion(random = Math.random) {
  const correct = CHORD_POOL[Math.floor(random() * CHORD_POOL.length)];
  const distractors = shuffle(CHORD_POOL.filter((c) => c !== correct), random).slice(0, 3);
  return { correct, options: shuffle([correct, ...distractors], random) };
}

// Questions are independent: a chord may come up twice in one quiz.
export function drawQuiz(random = Math.random) {
  return Array.from({ length: QUESTION_COUNT }, () => drawQuestion(random));
}

export function finalMessage(score) {
  if (score >= 8) return ['Excellent! You know your chords.', 'Excellent ! Vous connaissez vos accords.'];
  if (score >= 5) return ['Nice work — keep practicing.', 'Bien joué — continuez à pratiquer.'];
  return ['Keep at it — review the chord library.', 'Continuez — révisez la bibliothèque d’accords.'];
}
