// @vitest-environment node
import { describe, it, expect } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Analyzer, VOCABULARIES, inspectStages, loadEngine } from '../js/analyzer.js';
import {
  progression, agreement, synthesize, wavBytes, clicks, ballad, noise, drumLoop, C_G_AM_F, BB_EB_F7_GM,
  syncopatedBallad, sixEight,
} from '../js/synth.js';

// The full records of three short synthesised songs in both vocabularies (golden/NAME.json): any
// change of the engine's output shows here and is explained in the change that makes it.
// SELVARO_UPDATE_GOLDEN=1 writes them anew.
const GOLDEN = [
  ['c-g-am-f', () => progression(C_G_AM_F, 16, 22050, 100).samples],
  ['bb-eb-f7-gm', () => progression(BB_EB_F7_GM, 16, 22050, 120).samples],
  ['g-dfs-em-c', () => progression([
    ['G', [43, 59, 62, 67]], ['D/F#', [42, 57, 62, 66]], ['Em', [40, 55, 59, 64]], ['C', [36, 55, 60, 64]],
  ], 16, 22050, 90).samples],
];

describe('golden records', () => {
  it('exports the analysis and the vocabularies only: the engine is the one implementation', () => {
    expect(Object.keys(Analyzer).sort()).toEqual(['VOCABULARIES', 'analyze']);
  });

  it.each(GOLDEN)('%s', async (name, make) => {
    const samples = make();
    const records = {};
    for (const vocabulary of VOCABULARIES) records[vocabulary] = await Analyzer.analyze(samples, 22050, { vocabulary });
    const path = fileURLToPath(new URL(`./golden/${name}.json`, import.meta.url));
    if (process.env.SELVARO_UPDATE_GOLDEN === '1') writeFileSync(path, `${JSON.stringify(records, null, 1)}\n`);
    expect(records).toEqual(JSON.parse(readFileSync(path, 'utf8')));
  });
});

describe('analyze', () => {
  it.each([
    [44100, 107.7, 12],
    [48000, 100.4, 14],
  ])('reads silence at %i Hz as a regular grid of no-chords in C', async (rate, bpm, period) => {
    const r = await Analyzer.analyze(new Float32Array(rate * 20), rate);
    expect(Object.keys(r)).toEqual([
      'bpm', 'beats', 'chords', 'key', 'duration', 'timeSignature', 'downbeat', 'noMusic', 'vocabulary', 'alternatives',
    ]);
    expect(r.noMusic).toBe(true);
    expect(r.bpm).toBe(bpm);
    expect(r.key).toBe('C');
    expect(r.duration).toBe(20);
    expect(new Set(r.chords)).toEqual(new Set(['N.C.']));
    const R = rate / 4;
    r.beats.forEach((t, i) => expect(t).toBe(Math.round(((i * period * 512) / R + 2560 / R) * 1000) / 1000));
  });

  it('reports progress at the stage points, never decreasing, and yields to timers', async () => {
    const samples = new Float32Array(441000); // 208 frames
    const progress = [];
    let ticks = 0;
    const timer = setInterval(() => ticks++, 0);
    let ticksAtFirstReport = -1;
    try {
      await loadEngine();
      await Analyzer.analyze(samples, 44100, (p) => {
        if (ticksAtFirstReport < 0) ticksAtFirstReport = ticks;
        progress.push(p);
      });
    } finally {
      clearInterval(timer);
    }
    const f = 208;
    expect(progress).toEqual([0.05, 0.05 + (0.6 * 64) / f, 0.05 + (0.6 * 128) / f, 0.05 + (0.6 * 192) / f, 0.7, 0.85, 1]);
    // Six yields happen between the first report and the end: timers get their turns.
    expect(ticks - ticksAtFirstReport).toBeGreaterThanOrEqual(5);
  });

  it('treats non-finite samples as silence and survives tiny inputs', async () => {
    const silent = await Analyzer.analyze(new Float32Array(44100 * 4), 44100);
    const broken = new Float32Array(44100 * 4);
    broken[0] = NaN;
    broken[5000] = Infinity;
    broken[90000] = -Infinity;
    expect(await Analyzer.analyze(broken, 44100)).toEqual(silent);
    for (const n of [0, 1]) {
      const r = await Analyzer.analyze(new Float32Array(n), 44100);
      expect(r).toEqual({
        bpm: 0, beats: [0.232], chords: ['N.C.'], key: 'C', duration: n / 44100,
        timeSignature: 4, downbeat: 0, noMusic: true, vocabulary: 'standard', alternatives: [[]],
      });
    }
    // A plain array is accepted too.
    expect((await Analyzer.analyze([0, 0, 0], 8000)).beats).toEqual([0.32]);
  });

  it.each([0, -44100, NaN, Infinity, -Infinity, 1e9, '44100', undefined])('rejects the sample rate %s', async (rate) => {
    await expect(Analyzer.analyze(new Float32Array(100), rate)).rejects.toThrow(/sample rate/i);
  });

  it('decodes synthesised progressions as played, with the key and its spelling', async () => {
    const cases = [
      [C_G_AM_F, 44100, 120, 'C'],
      [BB_EB_F7_GM, 48000, 96, 'Bb'],
    ];
    for (const [chords, rate, bpm, key] of cases) {
      const { samples, played } = progression(chords, 30, rate, bpm);
      const r = await Analyzer.analyze(samples, rate);
      expect(r.key).toBe(key);
      expect(Math.abs(r.bpm - bpm)).toBeLessThan(2);
      expect(agreement(r, played)).toBeGreaterThanOrEqual(0.9);
      expect(r.chords.some((c) => c.includes('#'))).toBe(false);
    }
  });

  // Pinned records of two short recordings: any change in the engine's output shows here and
  // must be explained.
  it.each([
    [C_G_AM_F, 44100, 120, {
      bpm: 119.9,
      beats: [0.464, 0.975, 1.486, 1.997, 2.461, 2.972, 3.483, 3.994, 4.458, 4.969, 5.48, 5.991, 6.502, 6.966,
        7.477, 7.988, 8.499, 8.963, 9.474],
      chords: 'C C C G G G G Am Am Am Am F F F F C C C C',
      key: 'C',
    }],
    [BB_EB_F7_GM, 22050, 90, {
      bpm: 89.8,
      beats: [0.65, 1.3, 1.997, 2.647, 3.297, 3.994, 4.644, 5.341, 5.991, 6.641, 7.291, 7.988, 8.638, 9.334],
      chords: 'Bb Bb Bb Eb Eb Eb Eb F7 F7 F7 F7 Gm Gm Gm',
      key: 'Bb',
    }],
  ])('keeps its golden record (%#)', async (chords, rate, bpm, golden) => {
    // The standard vocabulary's five fields of old are pinned; the meter, the flag and the
    // alternatives that follow them are the newer fields.
    const { bpm: b, beats, chords: labels, key, duration } = await Analyzer.analyze(progression(chords, 10, rate, bpm).samples, rate);
    expect({ bpm: b, beats, chords: labels.join(' '), key, duration }).toEqual({ ...golden, duration: 10 });
  });

  it('keeps interleaved analyses apart', async () => {
    const a = progression(C_G_AM_F, 12, 44100, 120).samples;
    const b = progression(BB_EB_F7_GM, 12, 44100, 100).samples;
    const alone = [await Analyzer.analyze(a, 44100), await Analyzer.analyze(b, 44100)];
    expect(await Promise.all([Analyzer.analyze(a, 44100), Analyzer.analyze(b, 44100)])).toEqual(alone);
  });
});

// The same recording through build/selvaro-analyze (native) and engine.wasm.
describe('native and wasm builds agree', () => {
  const binary = resolve(process.env.SELVARO_BUILD ?? 'build', 'selvaro-analyze');
  const nativeRecord = (samples, rate, args = []) => {
    const dir = mkdtempSync(join(tmpdir(), 'selvaro-agree-'));
    try {
      const file = join(dir, 'in.wav');
      writeFileSync(file, wavBytes(samples, rate));
      return JSON.parse(execFileSync(binary, [file, ...args], { maxBuffer: 1 << 26 }).toString());
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };
  const cases = [
    ['C G Am F at 44.1 kHz', () => progression(C_G_AM_F, 40, 44100, 120).samples, 44100],
    ['Bb Eb F7 Gm at 48 kHz', () => progression(BB_EB_F7_GM, 40, 48000, 96).samples, 48000],
    ['a click track at 22.05 kHz', () => synthesize([{ notes: [], seconds: 15 }], 22050, 132), 22050],
    ['silence at 16 kHz', () => new Float32Array(16000 * 8), 16000],
  ];
  // The extended vocabulary, slash basses and ranked alternatives included, reads alike too.
  const G_DFS_EM_C = [['G', [43, 55, 59, 62]], ['D/F#', [42, 57, 62, 66]], ['Em', [40, 55, 59, 64]], ['C', [36, 55, 60, 64]]];
  it.skipIf(!existsSync(binary)).each([
    ['G D/F# Em C at 44.1 kHz', () => progression(G_DFS_EM_C, 40, 44100, 100).samples, 44100],
    ['C G Am F at 48 kHz', () => progression(C_G_AM_F, 30, 48000, 120).samples, 48000],
    ['silence at 16 kHz', () => new Float32Array(16000 * 8), 16000],
    // Long, noisy and percussive recordings, where the bass search and its partials see the most.
    ['a ballad at 70 BPM over 240 s at 22.05 kHz', () => ballad(70, 240, 22050), 22050],
    ['pink noise at 22.05 kHz', () => noise(20, 22050, true), 22050],
    ['C held under a drum loop at 22.05 kHz', () => {
      const mix = drumLoop(120, 20, 22050);
      synthesize([{ notes: [48, 60, 64, 67], seconds: 20 }], 22050, 0).forEach((x, i) => (mix[i] += x));
      return mix;
    }, 22050],
  ])('%s, extended', { timeout: 120000 }, async (_, make, rate) => {
    const samples = make();
    const native = nativeRecord(samples, rate, ['--vocabulary', 'extended']);
    const wasm = await Analyzer.analyze(samples, rate, { vocabulary: 'extended' });
    expect(wasm).toEqual(native);
    expect(wasm.vocabulary).toBe('extended');
    expect(wasm.alternatives.length).toBe(wasm.chords.filter((c, i) => i === 0 || c !== wasm.chords[i - 1]).length);
  });

  it('refuses an unknown vocabulary before analysing anything', async () => {
    const progress = [];
    await expect(Analyzer.analyze(new Float32Array(44100), 44100, (p) => progress.push(p), { vocabulary: 'jazz' }))
      .rejects.toThrow(/Unknown chord vocabulary "jazz"/);
    expect(progress).toEqual([]);
  });

  it.skipIf(!existsSync(binary)).each(cases)('%s', async (_, make, rate) => {
    const samples = make();
    const native = nativeRecord(samples, rate, ['--chroma']);
    const wasm = await Analyzer.analyze(samples, rate);
    const { chroma, ...record } = native;
    expect(wasm).toEqual(record);
    const stages = await inspectStages(samples, rate);
    expect(stages.beatChroma.length).toBe(chroma.length);
    stages.beatChroma.forEach((x, i) => {
      expect(Math.abs(x - chroma[i])).toBeLessThanOrEqual(1e-5 * Math.max(Math.abs(chroma[i]), 1e-3));
    });
  });

  // The recordings of the engine's tempo and no-chord tables (engine/tests), made here:
  // click tracks, progressions and ballads at 60-170 BPM over 20, 60 and 240 s; noise and drums.
  const RATE = 22050;
  const table = [];
  for (const seconds of [20, 60, 240]) {
    for (const bpm of [60, 72, 90, 110, 120, 128, 140, 150, 170]) {
      table.push([`clicks at ${bpm} BPM, ${seconds} s`, () => clicks(bpm, seconds, RATE)]);
      table.push([`C G Am F at ${bpm} BPM, ${seconds} s`, () => progression(C_G_AM_F, seconds, RATE, bpm).samples]);
    }
    for (const bpm of [62, 70, 80]) table.push([`a ballad at ${bpm} BPM, ${seconds} s`, () => ballad(bpm, seconds, RATE)]);
  }
  const held = () => {
    const mix = drumLoop(120, 20, RATE);
    synthesize([{ notes: [48, 60, 64, 67], seconds: 20 }], RATE, 0).forEach((x, i) => (mix[i] += x));
    return mix;
  };
  table.push(
    ['white noise', () => noise(20, RATE)],
    ['pink noise', () => noise(20, RATE, true)],
    ['a drum loop at 90 BPM', () => drumLoop(90, 20, RATE)],
    ['a drum loop at 120 BPM', () => drumLoop(120, 20, RATE)],
    ['C held under a drum loop', held],
    // Pushed chords over the bass beat, and bars of six eighths: the paths of the phase and
    // meter evidence.
    ['a syncopated ballad at 68 BPM', () => syncopatedBallad(68, 40, RATE)],
    ['a syncopated ballad with its bass on one', () => syncopatedBallad(68, 40, RATE, true)],
    ['a 6/8 song', () => sixEight(138, 40, RATE)],
  );
  it.skipIf(!existsSync(binary)).each(table)('%s', { timeout: 120000 }, async (_, make) => {
    const samples = make();
    expect(await Analyzer.analyze(samples, RATE)).toEqual(nativeRecord(samples, RATE));
  });
});
