// The benchmark recording: four minutes at 44.1 kHz of a chord progression (harmonic tones)
// over a 120 BPM click, the same bytes on every run. Written as 16-bit PCM mono WAV, which
// every peer reads; pcm16ToFloat turns it back into the samples all engines are given.
import { writeFileSync } from 'node:fs';
import { progression, C_G_AM_F } from '../../engine/js/synth.js';

export const RATE = 44100;
export const SECONDS = 240;

export function pcm16Wav(samples, rate) {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const tag = (at, text) => { for (let i = 0; i < 4; i++) bytes[at + i] = text.charCodeAt(i); };
  tag(0, 'RIFF'); view.setUint32(4, 36 + samples.length * 2, true); tag(8, 'WAVE');
  tag(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate * 2, true); view.setUint16(32, 2, true);
  view.setUint16(34, 16, true); tag(36, 'data'); view.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++) {
    view.setInt16(44 + 2 * i, Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767))), true);
  }
  return bytes;
}

// Samples of a WAV written by pcm16Wav (header of 44 bytes).
export function pcm16ToFloat(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = (bytes.byteLength - 44) >> 1;
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = view.getInt16(44 + 2 * i, true) / 32768;
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { samples } = progression(C_G_AM_F, SECONDS, RATE, 120);
  writeFileSync(process.argv[2], pcm16Wav(samples, RATE));
}
