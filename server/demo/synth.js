// Synthesises the demo recordings: a chord progression on a soft organ-like tone
// (each note a stack of harmonics), a bass note on the root, and a click on every
// beat with an accent on the first of the bar.
import { parseChord } from '../songs/chords.js';

const TWO_PI = 2 * Math.PI;
const midiHz = (note) => 440 * 2 ** ((note - 69) / 12);

function addTone(out, sampleRate, start, length, hz, gain) {
  const attack = Math.min(0.02 * sampleRate, length / 4);
  const release = Math.min(0.08 * sampleRate, length / 4);
  for (let k = 1; k <= 6; k++) {
    const f = hz * k;
    if (f > sampleRate / 2.2) break;
    const g = gain / (k * k * 0.6 + 0.4);
    // Sine by recurrence (s[n+1] = 2 cos w · s[n] − s[n−1]): one multiply per sample
    // instead of a call to Math.sin, which keeps seeding short.
    const w = (TWO_PI * f) / sampleRate;
    const c = 2 * Math.cos(w);
    let prev = -Math.sin(w);
    let cur = 0;
    const end = Math.min(length, out.length - start);
    for (let i = 0; i < end; i++) {
      const env = i < attack ? i / attack : i > length - release ? (length - i) / release : 1;
      out[start + i] += g * env * cur;
      const next = c * cur - prev;
      prev = cur;
      cur = next;
    }
  }
}

function addClick(out, sampleRate, start, accent) {
  const length = Math.round(0.03 * sampleRate);
  const w = (TWO_PI * (accent ? 1800 : 1200)) / sampleRate;
  const gain = accent ? 0.35 : 0.22;
  for (let i = 0; i < length && start + i < out.length; i++) {
    out[start + i] += gain * Math.exp(-i / (0.004 * sampleRate)) * Math.sin(w * i);
  }
}

// song: { bpm, beatsPerBar, bars: [chord per bar], leadIn seconds }
export function synthesise({ bpm, beatsPerBar = 4, bars, leadIn = 0.5 }, sampleRate = 22050) {
  const beat = 60 / bpm;
  const total = leadIn + bars.length * beatsPerBar * beat + 1;
  const out = new Float32Array(Math.ceil(total * sampleRate));
  bars.forEach((symbol, bar) => {
    const chord = parseChord(symbol);
    const barStart = leadIn + bar * beatsPerBar * beat;
    const start = Math.round(barStart * sampleRate);
    const length = Math.round(beatsPerBar * beat * sampleRate);
    if (chord) {
      let root = 60 + chord.root;
      if (root > 66) root -= 12;
      for (const interval of chord.intervals) addTone(out, sampleRate, start, length, midiHz(root + interval), 0.09);
      addTone(out, sampleRate, start, length, midiHz(root - 24), 0.12);
    }
    for (let b = 0; b < beatsPerBar; b++) {
      addClick(out, sampleRate, Math.round((barStart + b * beat) * sampleRate), b === 0);
    }
  });
  let peak = 0;
  for (const v of out) peak = Math.max(peak, Math.abs(v));
  if (peak > 0.9) for (let i = 0; i < out.length; i++) out[i] *= 0.9 / peak;
  return out;
}

// 16-bit mono PCM WAV of the samples.
export function encodeWav(samples, sampleRate) {
  const buf = Buffer.alloc(44 + samples.length * 2);
  buf.write('RIFF', 0, 'latin1');
  buf.writeUInt32LE(36 + samples.length * 2, 4);
  buf.write('WAVEfmt ', 8, 'latin1');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); // PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(sampleRate, 24);
  buf.writeUInt32LE(sampleRate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'latin1');
  buf.writeUInt32LE(samples.length * 2, 40);
  for (let i = 0; i < samples.length; i++) {
    const v = Math.max(-1, Math.min(1, samples[i]));
    buf.writeInt16LE(Math.round(v * 32767), 44 + i * 2);
  }
  return buf;
}
