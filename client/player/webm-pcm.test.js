import { describe, expect, test } from 'vitest';
import { pcmWebmReader } from './webm-pcm.js';

// A small recording written the way a browser's recorder writes a live one: the segment and
// its clusters of unknown size, float samples interleaved in simple blocks.
const UNKNOWN = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];

function size(n) {
  if (n < 0x7f) return [0x80 | n];
  return [0x40 | (n >> 8), n & 0xff];
}
const idBytes = (id) => {
  const out = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) out.unshift(v & 0xff);
  return out;
};
const el = (id, body) => [...idBytes(id), ...size(body.length), ...body];
const open = (id) => [...idBytes(id), ...UNKNOWN];
const text = (s) => [...new TextEncoder().encode(s)];
const f64 = (v) => {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setFloat64(0, v);
  return [...b];
};

function block(frames, channels, { laced = false } = {}) {
  const data = new Uint8Array(frames.length * channels * 4);
  const view = new DataView(data.buffer);
  frames.forEach((frame, f) => frame.forEach((v, c) => view.setFloat32((f * channels + c) * 4, v, true)));
  return el(0xa3, [0x81, 0x00, 0x00, laced ? 0x82 : 0x80, ...data]);
}

function recording({ codec = 'A_PCM/FLOAT/IEEE', channels = 2, rate = 48000, blocks, laced = false }) {
  const track = el(0xae, [...el(0xd7, [1]), ...el(0x86, text(codec)), ...el(0xe1, [...el(0xb5, f64(rate)), ...el(0x9f, [channels])])]);
  const bytes = [
    ...el(0x1a45dfa3, [...el(0x4282, text('webm'))]),
    ...open(0x18538067),
    ...el(0x1549a966, [...el(0x2ad7b1, [0x0f, 0x42, 0x40])]),
    ...el(0x1654ae6b, track),
  ];
  blocks.forEach((frames, i) => {
    if (i % 2 === 0) bytes.push(...open(0x1f43b675), ...el(0xe7, [i]));
    bytes.push(...block(frames, channels, { laced }));
  });
  return new Uint8Array(bytes);
}

const ramp = (n, from, channels) => Array.from({ length: n }, (_, i) => Array.from({ length: channels }, (_, c) => (from + i) / 100 + c / 1000));

function read(bytes, cuts) {
  const reader = pcmWebmReader(1);
  let at = 0;
  for (const cut of [...cuts, bytes.length]) {
    reader.push(bytes.subarray(at, cut));
    at = cut;
  }
  return reader;
}

describe('raw recording reader', () => {
  const stereo = recording({ blocks: [ramp(3, 0, 2), ramp(5, 3, 2), ramp(4, 8, 2)] });
  const mono = recording({ channels: 1, rate: 44100, blocks: [ramp(6, 0, 1), ramp(2, 6, 1)] });
  const everyByte = (bytes) => Array.from({ length: bytes.length - 1 }, (_, i) => i + 1);

  test.each([
    ['stereo in one piece', stereo, [], 48000, 2],
    ['stereo cut one byte at a time', stereo, everyByte(stereo), 48000, 2],
    ['stereo cut inside the header and inside blocks', stereo, [7, 60, 101, 150], 48000, 2],
    ['mono cut one byte at a time', mono, everyByte(mono), 44100, 1],
  ])('%s', (_name, bytes, cuts, rate, channels) => {
    const reader = read(bytes, cuts);
    expect(reader.sampleRate).toBe(rate);
    const frames = bytes === stereo ? 12 : 8;
    const expected = ramp(frames, 0, channels).map((f) => f.reduce((a, b) => a + b, 0) / channels);
    expect(reader.length).toBe(frames);
    [...reader.samples()].forEach((v, i) => expect(v).toBeCloseTo(expected[i], 6));
  });

  test.each([
    ['a compressed recording', recording({ codec: 'A_OPUS', blocks: [ramp(2, 0, 2)] }), /A_OPUS/],
    ['laced blocks', recording({ blocks: [ramp(2, 0, 2)], laced: true }), /laced/],
  ])('refuses %s', (_name, bytes, message) => {
    expect(() => read(bytes, [])).toThrow(message);
  });
});
