import { describe, expect, test } from 'vitest';
import { alignedAnalysis, captureLimit, captureOffset, firstSoundTime } from './alignment.js';

const RATE = 1000;
// Silence, then a steady level from `soundAt` seconds on.
function recording(seconds, soundAt = null, level = 0.1) {
  const out = new Float32Array(Math.round(seconds * RATE));
  if (soundAt !== null) out.fill(level, Math.round(soundAt * RATE));
  return out;
}

describe('first sound', () => {
  test.each([
    ['silence', recording(2), 0],
    ['sound from the start', recording(2, 0), 0],
    ['sound at 0.73 s lands on its 10 ms window', recording(2, 0.73), 0.73],
    ['sound inside a window', recording(2, 0.735), 0.73],
    ['too quiet to count', recording(2, 0.5, 0.003), 0],
  ])('%s', (_name, samples, expected) => {
    expect(firstSoundTime(samples, RATE)).toBeCloseTo(expected, 6);
  });
});

describe('lead-in', () => {
  test.each([
    // name, recording length, sound from, video end, anchor, lead-in
    ['anchor and end estimate agree: weighted', 200, 2.0, 198.5, 1.2, 1.395],
    ['they disagree by more than 1.5 s: the anchor stays', 203.5, 3.0, 200.5, 0.5, 0.5],
    ['no anchor: the end estimate alone', 100, 1.0, 99.2, 0, 0.8],
    ['no anchor, video end under 1 s: nothing to go on', 10, 0.5, 0.8, 0, 0],
    ['a recording shorter than half the video ignores its end', 40, 2, 100, 0.6, 0.6],
    ['an end estimate below -0.2 s is not used', 99.5, 1, 100, 0.4, 0.4],
    ['sound well before the estimate moves it earlier', 100, 0.9, 98.6, 0, 0.9],
    ['sound just before the estimate leaves it', 100, 1.37, 98.6, 0, 1.4],
    ['a silent recording sets it to 0', 100, null, 98.6, 0, 0],
  ])('%s', (_name, seconds, soundAt, videoEnd, anchor, expected) => {
    expect(captureOffset(recording(seconds, soundAt), RATE, seconds, videoEnd, anchor)).toBeCloseTo(expected, 6);
  });
});

describe('limits and stored beats', () => {
  test.each([
    [[200], 200],
    [[undefined, 210], 210],
    [[0, null], 480],
    [[600], 480],
    [[NaN, 95.5], 95.5],
  ])('lengths %j give a limit of %d s', (lengths, limit) => {
    expect(captureLimit(...lengths)).toBe(limit);
  });

  test('beats move back by the lead-in, floored at 0, rounded; the duration is the limit', () => {
    const detail = { timeSignature: 3, downbeat: 1, alternatives: [[], [{ label: 'G/B', score: 0.4 }], [], []], vocabulary: 'extended' };
    const stored = alignedAnalysis({ bpm: 120, key: 'G', duration: 13.2, beats: [0.3, 1.0, 1.5004, 2.25], chords: ['N.C.', 'G', 'C', 'D'], noMusic: false, ...detail }, 1.0, 480);
    expect(stored).toStrictEqual({ bpm: 120, key: 'G', duration: 480, beats: [0, 0, 0.5, 1.25], chords: ['N.C.', 'G', 'C', 'D'], ...detail });
  });
});
