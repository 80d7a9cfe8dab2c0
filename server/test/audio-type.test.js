import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectAudio } from '../songs/audio-type.js';
import { wavBytes } from './helpers.js';

const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : Buffer.from(p))));
const detect = (buf) => detectAudio(async (at, n) => buf.subarray(at, at + n), buf.length);

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
const mp3Frame = () => bytes([0xff, 0xfb, 0x90, 0x64], Buffer.alloc(413));
const id3 = (size) => bytes('ID3', [4, 0, 0, (size >> 21) & 0x7f, (size >> 14) & 0x7f, (size >> 7) & 0x7f, size & 0x7f], Buffer.alloc(size));
const adtsFrame = (len = 64) => bytes([0xff, 0xf1, 0x50, 0x80 | ((len >> 11) & 3), (len >> 3) & 0xff, ((len & 7) << 5) | 0x1f, 0xfc], Buffer.alloc(len - 7));
const box = (type, body = Buffer.alloc(0)) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + body.length);
  head.write(type, 4, 'latin1');
  return bytes(head, body);
};
const streamInfo = Buffer.alloc(34);
streamInfo.set([0x0a, 0xc4, 0x42], 10); // 44,100 Hz
const wav = wavBytes();
const html = '<!doctype html><script>alert(1)</script>';

test('recordings are recognised by their container structure, look-alikes are not', async () => {
  const cases = [
    ['WAV', wav, 'wav'],
    ['WAV without its data chunk', wav.subarray(0, 36), null],
    ['RIFF WAVE header over HTML', bytes(wav.subarray(0, 12), html), null],
    ['WAV with a zero sample rate', bytes(wav.subarray(0, 24), [0, 0, 0, 0], wav.subarray(28)), null],
    ['ID3 tag, then MPEG frames', bytes(id3(300), mp3Frame(), mp3Frame()), 'mp3'],
    ['ID3 tag, then HTML', bytes(id3(20), html, Buffer.alloc(2000)), null],
    ['ID3 tag larger than the first read', bytes(id3(70_000), mp3Frame(), mp3Frame()), 'mp3'],
    ['ID3 tag, then AAC frames', bytes(id3(10), adtsFrame(), adtsFrame()), 'aac'],
    ['bare MPEG frames', bytes(mp3Frame(), mp3Frame(), mp3Frame()), 'mp3'],
    ['a lone frame header followed by junk', bytes([0xff, 0xfb, 0x90, 0x64], html, Buffer.alloc(500, 0x41)), null],
    ['ADTS frames', bytes(adtsFrame(100), adtsFrame(80)), 'aac'],
    ['FLAC', bytes('fLaC', [0x80, 0, 0, 34], streamInfo), 'flac'],
    ['FLAC magic over HTML', bytes('fLaC', html), null],
    ['Ogg Opus', bytes('OggS', [0, 2], Buffer.alloc(20), [1, 19], 'OpusHead', Buffer.alloc(11)), 'ogg'],
    ['Ogg page of something else', bytes('OggS', [0, 2], Buffer.alloc(20), [1, 19], html), null],
    ['MP4 audio', bytes(box('ftyp', bytes('M4A ', [0, 0, 0, 0], 'M4A ')), box('mdat', Buffer.alloc(32)), box('moov')), 'm4a'],
    ['ftyp box over HTML', bytes(box('ftyp', bytes('M4A ', [0, 0, 0, 0])), html), null],
    ['WebM', bytes([0x1a, 0x45, 0xdf, 0xa3, 0x87, 0x42, 0x82, 0x84], 'webm', [0x18, 0x53, 0x80, 0x67]), 'webm'],
    ['EBML of another kind', bytes([0x1a, 0x45, 0xdf, 0xa3, 0x87, 0x42, 0x82, 0x84], 'html'), null],
    ['AIFF', bytes('FORM', [0, 0, 0, 46], 'AIFF', 'COMM', [0, 0, 0, 18, 0, 1], Buffer.alloc(16), 'SSND', [0, 0, 0, 8], Buffer.alloc(8)), 'aiff'],
    ['HTML', bytes(html), null],
    ['empty', Buffer.alloc(0), null],
  ];
  for (const [what, buf, want] of cases) assert.equal(await detect(buf), want, what);
});
