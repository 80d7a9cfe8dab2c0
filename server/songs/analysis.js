// Checks and normalises an analysis record ({bpm, key, duration, beats, chords})
// before it replaces a song's beats and chords.
import { isChordSymbol, isKeySymbol, NO_CHORD } from './chords.js';

export const MAX_BEATS = 50000;
const roundMs = (t) => Math.round(t * 1000) / 1000;

export class AnalysisError extends Error {}

// Returns the normalised record or throws AnalysisError with a message for the user.
export function checkAnalysis(a) {
  if (!a || typeof a !== 'object' || Array.isArray(a)) throw new AnalysisError('analysis must be an object');
  const { beats, chords } = a;
  if (!Array.isArray(beats) || !Array.isArray(chords)) throw new AnalysisError('analysis needs beats and chords arrays');
  if (beats.length !== chords.length) {
    throw new AnalysisError(`analysis has ${beats.length} beats but ${chords.length} chords`);
  }
  if (beats.length > MAX_BEATS) throw new AnalysisError(`analysis has more than ${MAX_BEATS} beats`);
  let prev = 0;
  const times = beats.map((t, i) => {
    if (typeof t !== 'number' || !Number.isFinite(t) || t < 0) throw new AnalysisError(`beat ${i} is not a finite time`);
    const r = roundMs(t);
    // Equal neighbours are allowed: shifting the timing earlier floors several beats at 0.
    if (r < prev) throw new AnalysisError(`beat times must ascend (beat ${i})`);
    prev = r;
    return r;
  });
  const labels = chords.map((c, i) => {
    if (c === '' || c === null) return NO_CHORD;
    if (!isChordSymbol(c)) throw new AnalysisError(`chord ${i} is not a chord symbol`);
    return c;
  });
  const bpm = a.bpm ?? null;
  if (bpm !== null && (typeof bpm !== 'number' || !Number.isFinite(bpm) || bpm < 0 || bpm > 1000)) {
    throw new AnalysisError('bpm must be a number between 0 and 1000');
  }
  const key = a.key ?? null;
  if (key !== null && key !== '' && (typeof key !== 'string' || !isKeySymbol(key))) {
    throw new AnalysisError('key must be a key name such as "G" or "Em"');
  }
  const duration = a.duration ?? null;
  if (duration !== null && (typeof duration !== 'number' || !Number.isFinite(duration) || duration < 0)) {
    throw new AnalysisError('duration must be a non-negative number');
  }
  return {
    bpm: bpm === null ? null : Math.round(bpm * 10) / 10,
    key: key || null,
    duration: duration === null ? null : roundMs(duration),
    beats: times,
    chords: labels,
  };
}
