// Recordings made by the tests and benchmarks themselves: chords as harmonic tones over a click.

export const midiHz = (note) => 440 * 2 ** ((note - 69) / 12);

// segments: [{ notes: [midi, ...], seconds }]; returns a Float32Array of mono samples.
export function synthesize(segments, rate, bpm, { clickLevel = 0.3, clickSeconds = 0.015 } = {}) {
  const total = segments.reduce((s, seg) => s + seg.seconds, 0);
  const out = new Float32Array(Math.floor(total * rate));
  let start = 0;
  for (const seg of segments) {
    const length = Math.floor(seg.seconds * rate);
    for (const note of seg.notes) {
      const f = midiHz(note);
      for (let h = 1; h <= 4; h++) {
        const w = (2 * Math.PI * f * h) / rate;
        // A rotating phasor: one multiply per sample instead of a sine.
        const c = Math.cos(w);
        const s = Math.sin(w);
        let re = 1;
        let im = 0;
        const end = Math.min(length, out.length - start);
        for (let i = 0; i < end; i++) {
          out[start + i] += (0.08 / h) * im;
          const nr = re * c - im * s;
          im = re * s + im * c;
          re = nr;
        }
      }
    }
    start += length;
  }
  if (bpm > 0) {
    const period = (60 / bpm) * rate;
    const clickLength = Math.max(1, Math.floor(clickSeconds * rate));
    for (let at = 0; at < out.length; at += period) {
      const first = Math.floor(at);
      for (let i = 0; i < clickLength && first + i < out.length; i++) {
        out[first + i] += clickLevel * (1 - i / clickLength) * Math.sin((2 * Math.PI * 1000 * i) / rate);
      }
    }
  }
  return out;
}

// A chord progression repeated for `seconds`, one chord per bar of four beats.
export function progression(chords, seconds, rate, bpm) {
  const bar = (4 * 60) / bpm;
  const segments = [];
  const played = [];
  for (let t = 0, i = 0; t < seconds - 1e-9; t += bar, i++) {
    const [name, notes] = chords[i % chords.length];
    const length = Math.min(bar, seconds - t);
    segments.push({ notes, seconds: length });
    played.push({ name, start: t, end: t + length });
  }
  return { samples: synthesize(segments, rate, bpm), played };
}

export const C_G_AM_F = [
  ['C', [48, 60, 64, 67]],
  ['G', [43, 59, 62, 67]],
  ['Am', [45, 57, 60, 64]],
  ['F', [41, 57, 60, 65]],
];

export const BB_EB_F7_GM = [
  ['Bb', [46, 58, 62, 65]],
  ['Eb', [51, 58, 63, 67]],
  ['F7', [41, 57, 60, 63]],
  ['Gm', [43, 58, 62, 67]],
];

// Fraction of beats lying well inside a played chord that carry that chord's name. A beat's
// chroma spans the following beat, and its time is about 0.23 s after its frame starts.
export function agreement(record, played) {
  let checked = 0;
  let matched = 0;
  record.beats.forEach((time, i) => {
    const frameStart = time - 0.232;
    const seg = played.find((p) => frameStart > p.start + 0.3 && frameStart + 0.9 < p.end);
    if (!seg) return;
    checked++;
    if (record.chords[i] === seg.name) matched++;
  });
  return checked ? matched / checked : 0;
}

// 32-bit float mono WAV bytes of the samples.
export function wavBytes(samples, rate) {
  const data = samples.length * 4;
  const bytes = new Uint8Array(44 + data);
  const view = new DataView(bytes.buffer);
  const tag = (at, text) => { for (let i = 0; i < 4; i++) bytes[at + i] = text.charCodeAt(i); };
  tag(0, 'RIFF'); view.setUint32(4, 36 + data, true); tag(8, 'WAVE');
  tag(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 3, true); view.setUint16(22, 1, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate * 4, true); view.setUint16(32, 4, true);
  view.setUint16(34, 32, true);
  tag(36, 'data'); view.setUint32(40, data, true);
  new Float32Array(bytes.buffer, 44, samples.length).set(samples);
  return bytes;
}
