// What the processor is asked to do for each choice of key, speed and the "Transpose the audio
// too" preference.
import { describe, expect, it } from 'vitest';
import { shiftSetting } from './audio-shift.js';

describe('shiftSetting', () => {
  it.each([
    ['as recorded', { transpose: 0, speed: 1 }, true, false, 1],
    ['a whole tone up', { transpose: 2, speed: 1 }, true, true, 2 ** (2 / 12)],
    ['three down at 0.75×: the element reads slower, so the pitch also comes back up', { transpose: -3, speed: 0.75 }, true, true, 2 ** (-3 / 12) / 0.75],
    ['slowed only', { transpose: 0, speed: 0.5 }, true, true, 2],
    ['transposed with the audio left in its key', { transpose: 5, speed: 1 }, false, false, 1],
    ['the audio left in its key, sped up', { transpose: 5, speed: 1.25 }, false, true, 1 / 1.25],
    ['beyond an octave: held at 12', { transpose: 30, speed: 1 }, true, true, 2],
    ['unreadable values count as none', { transpose: 'x', speed: 0 }, true, false, 1],
  ])('%s', (_, view, transposeAudio, active, scale) => {
    const got = shiftSetting(view, transposeAudio);
    expect(got.active).toBe(active);
    expect(got.scale).toBeCloseTo(scale, 12);
  });
});
