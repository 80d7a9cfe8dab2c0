// Checks and normalises an analysis record ({bpm, key, duration, beats, chords, and as the
// engine writes them timeSignature, downbeat, alternatives, vocabulary}) before it replaces a
// song's beats and chords.
import { isChordSymbol, isKeySymbol, NO_CHORD } from './chords.js';

export const MAX_BEATS = 50000;
export const MAX_ALTERNATIVES = 3;
export const VOCABULARIES = ['standard', 'extended'];
// The engine counts beats per bar; 6 is 6/8, felt as two groups of three.
const METER_OF_BEATS = { 3: '3/4', 4: '4/4', 6: '6/8' };
export const TIME_SIGNATURE = /^([1-9]|1[0-6])\/(2|4|8|16)$/;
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
  const timeSignature = checkTimeSignature(a.timeSignature ?? null);
  const downbeat = checkDownbeat(a.downbeat ?? null, timeSignature, times.length);
  const vocabulary = a.vocabulary ?? null;
  if (vocabulary !== null && !VOCABULARIES.includes(vocabulary)) {
    throw new AnalysisError('vocabulary must be "standard" or "extended"');
  }
  return {
    bpm: bpm === null ? null : Math.round(bpm * 10) / 10,
    key: key || null,
    duration: duration === null ? null : roundMs(duration),
    beats: times,
    chords: labels,
    timeSignature,
    downbeat,
    alternatives: checkAlternatives(a.alternatives ?? null, labels),
    vocabulary,
  };
}

// The engine's beats per bar (3, 4, 6) or a written meter ("3/4"); null when not given.
function checkTimeSignature(value) {
  if (value === null) return null;
  if (typeof value === 'number' && Object.hasOwn(METER_OF_BEATS, value)) return METER_OF_BEATS[value];
  if (typeof value === 'string' && TIME_SIGNATURE.test(value)) return value;
  throw new AnalysisError('timeSignature must be 3, 4 or 6 beats per bar, or read like "3/4" or "6/8"');
}

// Bars repeat, so a first downbeat past the first bar is the same grid a bar earlier.
function checkDownbeat(value, timeSignature, beatCount) {
  if (value === null) return 0;
  if (!Number.isInteger(value) || value < 0 || (value > 0 && value >= beatCount)) {
    throw new AnalysisError('downbeat must be the index of one of the beats');
  }
  return value % beatsPerBar(timeSignature ?? '4/4');
}

export function beatsPerBar(timeSignature) {
  return Number(/^(\d+)\//.exec(timeSignature)?.[1] ?? 4);
}

// Counts the runs of equal labels: the engine gives one list of alternatives per run.
export function runCount(chords) {
  let runs = 0;
  for (let i = 0; i < chords.length; i++) if (i === 0 || chords[i] !== chords[i - 1]) runs++;
  return runs;
}

function checkAlternatives(value, chords) {
  if (value === null) return [];
  if (!Array.isArray(value)) throw new AnalysisError('alternatives must be a list');
  if (value.length === 0) return [];
  const runs = runCount(chords);
  if (value.length !== runs) {
    throw new AnalysisError(`alternatives has ${value.length} lists but the chords have ${runs} runs`);
  }
  return value.map((list, i) => {
    if (!Array.isArray(list) || list.length > MAX_ALTERNATIVES) {
      throw new AnalysisError(`alternatives ${i} must be a list of at most ${MAX_ALTERNATIVES} chords`);
    }
    return list.map((choice) => {
      const label = choice?.label;
      const score = choice?.score;
      if (typeof label !== 'string' || label === NO_CHORD || !isChordSymbol(label)) {
        throw new AnalysisError(`alternatives ${i} holds ${JSON.stringify(String(label).slice(0, 16))}, which is not a chord symbol`);
      }
      if (typeof score !== 'number' || !Number.isFinite(score)) {
        throw new AnalysisError(`alternatives ${i} has a score that is not a finite number`);
      }
      return { label, score: Math.round(score * 1000) / 1000 };
    });
  });
}

// The alternatives of the runs of `before`, carried over to the runs of `after` (the same beats,
// some relabelled by hand): each new run keeps the list of the old run its first beat was in.
export function carryAlternatives(alternatives, before, after) {
  if (!alternatives.length || alternatives.length !== runCount(before)) return [];
  const runOfBeat = [];
  let run = -1;
  for (let i = 0; i < before.length; i++) {
    if (i === 0 || before[i] !== before[i - 1]) run++;
    runOfBeat.push(run);
  }
  const out = [];
  for (let i = 0; i < after.length; i++) {
    if (i === 0 || after[i] !== after[i - 1]) out.push(alternatives[runOfBeat[i]] ?? []);
  }
  return out;
}
