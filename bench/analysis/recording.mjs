// The benchmark recording: minutes at 44.1 kHz of a chord progression (harmonic tones) over a
// 120 BPM click, the same bytes on every run. Written as 16-bit PCM WAV, mono or stereo, which
// every peer reads; pcm16ToFloat turns it back into the samples all engines are given.
import { writeFileSync } from 'node:fs';
import { progression, C_G_AM_F } from '../../engine/js/synth.js';

export const RATE = 44100;
export const SECONDS = 240;

export function pcm16Wav(samples, rate, right = null) {
  const channels = right ? 2 : 1;
  const frameBytes = 2 * channels;
  const bytes = new Uint8Array(44 + samples.length * frameBytes);
  const view = new DataView(bytes.buffer);
  const tag = (at, text) => { for (let i = 0; i < 4; i++) bytes[at + i] = text.charCodeAt(i); };
  tag(0, 'RIFF'); view.setUint32(4, 36 + samples.length * frameBytes, true); tag(8, 'WAVE');
  tag(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, channels, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate * frameBytes, true); view.setUint16(32, frameBytes, true);
  view.setUint16(34, 16, true); tag(36, 'data'); view.setUint32(40, samples.length * frameBytes, true);
  const pcm = (x) => Math.max(-32768, Math.min(32767, Math.round(x * 32767)));
  for (let i = 0; i < samples.length; i++) {
    view.setInt16(44 + frameBytes * i, pcm(samples[i]), true);
    if (right) view.setInt16(46 + frameBytes * i, pcm(right[i]), true);
  }
  return bytes;
}

// Samples of a WAV written by pcm16Wav (header of 44 bytes), stereo mixed to mono by averaging
// as the engine's reader and the add-song page do.
export function pcm16ToFloat(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const channels = view.getUint16(22, true);
  const n = Math.floor((bytes.byteLength - 44) / (2 * channels));
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += view.getInt16(44 + 2 * (channels * i + c), true);
    out[i] = sum / (32768 * channels);
  }
  return out;
}

// node recording.mjs OUT.wav [--stereo] [--seconds N]: the stereo image has the right channel
// a little later (7 ms) and softer than the left.
if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(3);
  const at = args.indexOf('--seconds');
  const seconds = at >= 0 ? Number(args[at + 1]) : SECONDS;
  const { samples } = progression(C_G_AM_F, seconds, RATE, 120);
  let right = null;
  if (args.includes('--stereo')) {
    const lag = Math.round(0.007 * RATE);
    right = samples.map((_, i) => (i >= lag ? 0.7 * samples[i - lag] : 0));
  }
  writeFileSync(process.argv[2], pcm16Wav(samples, RATE, right));
}
