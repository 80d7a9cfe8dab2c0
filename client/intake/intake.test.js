import { describe, it, expect, vi, afterEach } from 'vitest';
import {
  analysisRecord,
  categoryChoices,
  collapseChords,
  defaultTitle,
  failureStatus,
  songForm,
  successStatus,
} from './intake.js';
import { decodeToMono, mixToMono, mixToMonoYielding } from './decode.js';

describe('default title', () => {
  it.each([
    ['My_Song--live.mp3', 'My Song live'],
    ['_-_.mp3', ''],
    ['Amazing Grace.final.wav', 'Amazing Grace.final'],
    ['  spaced__out - take 2 .flac', 'spaced out   take 2'],
    ['no extension', 'no extension'],
    ['.mp3', ''],
  ])('%s → "%s"', (name, title) => {
    expect(defaultTitle(name)).toBe(title);
  });
});

describe('chord line', () => {
  it('collapses consecutive repeats only and keeps no-chord beats', () => {
    expect(collapseChords(['C', 'C', 'N.C.', 'C', 'G'])).toEqual(['C', 'N.C.', 'C', 'G']);
    expect(collapseChords(['N.C.', 'N.C.', 'Am', 'Am', 'Am'])).toEqual(['N.C.', 'Am']);
    expect(collapseChords([])).toEqual([]);
  });
});

describe('analysis record', () => {
  it('sends the five keys in order with beats rounded to the millisecond', () => {
    const result = {
      duration: 12.3456789,
      chords: ['C', 'G'],
      key: 'C',
      beats: Float64Array.from([0.23220000000000002, 0.9995]),
      bpm: 96.4,
    };
    const record = analysisRecord(result);
    expect(Object.keys(record)).toEqual(['bpm', 'key', 'duration', 'beats', 'chords']);
    expect(record).toEqual({ bpm: 96.4, key: 'C', duration: 12.3456789, beats: [0.232, 1], chords: ['C', 'G'] });
    expect(JSON.stringify(record.beats)).toBe('[0.232,1]');
  });

  it("carries the engine's meter, first downbeat, alternatives and vocabulary to the service", () => {
    const alternatives = [[{ label: 'Cmaj7', score: 0.8 }], []];
    const record = analysisRecord({
      duration: 4, chords: ['C', 'G'], key: 'C', beats: [0.5, 1], bpm: 120,
      timeSignature: 3, downbeat: 1, alternatives, vocabulary: 'extended', noMusic: false,
    });
    expect(record).toMatchObject({ timeSignature: 3, downbeat: 1, alternatives, vocabulary: 'extended' });
    expect(record).not.toHaveProperty('noMusic');
  });
});

describe('upload form', () => {
  const analysis = { bpm: 120, key: 'G', duration: 3, beats: [0.5], chords: ['G'] };
  const file = new File([new Uint8Array([1, 2, 3])], 'a.wav', { type: 'audio/wav' });

  it('carries the fields in the order the service reads them, with defaults for blanks', () => {
    const form = songForm(file, { title: '  ', artist: '', category: 'Gospel', analysis });
    expect([...form.keys()]).toEqual(['audio', 'title', 'artist', 'category', 'analysis']);
    expect(form.get('audio').name).toBe('a.wav');
    expect(form.get('title')).toBe('Untitled');
    expect(form.get('artist')).toBe('Unknown artist');
    expect(form.get('category')).toBe('Gospel');
    expect(JSON.parse(form.get('analysis'))).toEqual(analysis);
  });

  it('keeps an empty category, and uses the default only when there is no category at all', () => {
    expect(songForm(file, { title: 'T', artist: 'A', category: '', analysis }).get('category')).toBe('');
    expect(songForm(file, { title: 'T', artist: 'A', analysis }).get('category')).toBe('Praise & Worship');
  });

  it('offers the metadata categories, or the default alone when there is no list', () => {
    expect(categoryChoices({ categories: ['Gospel', 'Hymns'] })).toEqual(['Gospel', 'Hymns']);
    expect(categoryChoices({ categories: [] })).toEqual([]);
    expect(categoryChoices({})).toEqual(['Praise & Worship']);
    expect(categoryChoices(null)).toEqual(['Praise & Worship']);
  });
});

describe('bulk status lines', () => {
  it('reports key and rounded tempo', () => {
    expect(successStatus({ key: 'Bb', bpm: 95.6 })).toBe('✓ Bb · 96 BPM');
  });

  it.each([
    [new Error('x'.repeat(41)), `✗ ${'x'.repeat(40)}`],
    [new Error('y'.repeat(40)), `✗ ${'y'.repeat(40)}`],
    [new Error(''), '✗ failed'],
    [null, '✗ failed'],
    // Cut by characters, never inside one.
    [new Error('🎵'.repeat(45)), `✗ ${'🎵'.repeat(40)}`],
  ])('cuts failures at 40 characters after the mark (%#)', (err, line) => {
    expect(failureStatus(err)).toBe(line);
  });
});

describe('mono mix', () => {
  it('averages the channels and uses a single channel unchanged', () => {
    const left = Float32Array.from([1, 0.5, -1]);
    const right = Float32Array.from([0, -0.5, -1]);
    expect(Array.from(mixToMono([left, right]))).toEqual([0.5, 0, -1]);
    expect(mixToMono([left])).toBe(left);
    const third = Float32Array.from([0.5, 0, 1]);
    expect(Array.from(mixToMono([left, right, third]))).toEqual([0.5, 0, Math.fround(-1 / 3)]);
  });

  it('mixes a long recording in slices to the same samples', async () => {
    const n = (1 << 18) * 2 + 5;
    const left = Float32Array.from({ length: n }, (_, i) => Math.sin(i * 0.001));
    const right = Float32Array.from({ length: n }, (_, i) => Math.cos(i * 0.003) * 0.3);
    const sliced = await mixToMonoYielding([left, right]);
    const whole = mixToMono([left, right]);
    expect(sliced.length).toBe(n);
    expect(sliced.findIndex((v, i) => v !== whole[i])).toBe(-1);
    expect(sliced[n - 1]).toBe(Math.fround((left[n - 1] + right[n - 1]) / 2));
  });
});

describe('decoding', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  function fakeContext(decodeAudioData) {
    const contexts = [];
    vi.stubGlobal('AudioContext', undefined);
    vi.stubGlobal(
      'webkitAudioContext',
      function FakeContext() {
        const ctx = { closed: false, decodeAudioData, close: async () => { ctx.closed = true; } };
        contexts.push(ctx);
        return ctx;
      },
    );
    return contexts;
  }

  const file = (bytes) => new File([Uint8Array.from(bytes)], 'f.wav');

  it('decodes a copy of the bytes with the prefixed context and mixes to mono', async () => {
    let given;
    const contexts = fakeContext((buffer, ok) => {
      given = buffer;
      ok({ length: 2, numberOfChannels: 2, sampleRate: 48000, getChannelData: (c) => Float32Array.from(c ? [1, 1] : [0, 1]) });
    });
    const out = await decodeToMono(file([1, 2, 3, 4]));
    expect(out.sampleRate).toBe(48000);
    expect(Array.from(out.mono)).toEqual([0.5, 1]);
    expect(new Uint8Array(given)).toEqual(Uint8Array.from([1, 2, 3, 4]));
    expect(contexts.map((c) => c.closed)).toEqual([true]);
  });

  it('closes the context when the decoder refuses the file, and refuses an empty recording', async () => {
    const refused = fakeContext(() => Promise.reject(new DOMException('Unable to decode audio data', 'EncodingError')));
    await expect(decodeToMono(file([0]))).rejects.toThrow('Unable to decode audio data');
    expect(refused[0].closed).toBe(true);

    fakeContext(async () => ({ length: 0, numberOfChannels: 1, sampleRate: 44100, getChannelData: () => new Float32Array(0) }));
    await expect(decodeToMono(file([0]))).rejects.toThrow('The recording is empty.');
  });
});
