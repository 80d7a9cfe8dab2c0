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

// A click track: a 2 ms click of 1 kHz on every beat.
export function clicks(bpm, seconds, rate) {
  return synthesize([{ notes: [], seconds }], rate, bpm, { clickLevel: 0.5, clickSeconds: 0.002 });
}

// Adds a sine at `level` to out[from, from + count) through a rotating phasor.
function addSine(out, from, count, hz, rate, level) {
  const w = (2 * Math.PI * hz) / rate;
  const c = Math.cos(w);
  const s = Math.sin(w);
  let re = 1;
  let im = 0;
  const end = Math.min(out.length, from + count);
  for (let i = from; i < end; i++) {
    out[i] += level * im;
    const nr = re * c - im * s;
    im = re * s + im * c;
    re = nr;
  }
}

// A ballad: bass and chord struck on every beat, a softer arpeggio note on every off-beat, each
// decaying like a piano's; its eighth notes run at twice the tempo of its beats.
export function ballad(bpm, seconds, rate) {
  const out = new Float32Array(Math.floor(seconds * rate));
  const beat = 60 / bpm;
  const length = Math.floor(beat * rate);
  const note = new Float32Array(length);
  const decay = Math.exp(-3 / rate);
  for (let n = 0; (n * beat) / 2 < seconds; n++) {
    const chord = C_G_AM_F[Math.floor(n / 8) % 4][1];
    const onBeat = n % 2 === 0;
    const pitches = onBeat ? [chord[0], chord[1]] : [chord[1 + (Math.floor(n / 2) % 3)] + 12];
    note.fill(0);
    for (const p of pitches) for (let h = 1; h <= 3; h++) addSine(note, 0, length, midiHz(p) * h, rate, 1 / h);
    const from = Math.floor(((n * beat) / 2) * rate);
    let env = onBeat ? 0.25 : 0.12;
    for (let i = 0; i < length && from + i < out.length; i++, env *= decay) out[from + i] += env * note[i];
  }
  return out;
}

// Struck notes [{ at, length, midi, level }] (seconds), each dying away like a piano's: three
// harmonics, about 26 dB a second, a 5 ms release where it is cut.
export function render(notes, seconds, rate) {
  const out = new Float32Array(Math.floor(seconds * rate));
  const decay = Math.exp(-3 / rate);
  const release = Math.floor(0.005 * rate);
  for (const n of notes) {
    const from = Math.floor(n.at * rate);
    const length = Math.floor(n.length * rate);
    if (from >= out.length) continue;
    const tone = new Float32Array(length);
    for (let h = 1; h <= 3; h++) addSine(tone, 0, length, midiHz(n.midi) * h, rate, 1 / h);
    let env = n.level;
    for (let i = 0; i < length && from + i < out.length; i++, env *= decay) {
      out[from + i] += env * (i + release > length ? (length - i) / release : 1) * tone[i];
    }
  }
  return out;
}

// A slow gospel ballad in Eb: the right hand's chords pushed onto the "and" of every beat, the
// loudest sound of the recording; the bass on beats one and three, or on one alone (sparse).
export function syncopatedBallad(bpm, seconds, rate, sparseBass = false) {
  const bars = [[[63, 67, 70], 39], [[63, 67, 72], 36], [[63, 68, 72], 44], [[62, 65, 70], 46]];
  const beat = 60 / bpm;
  const notes = [];
  for (let i = 0; i < Math.floor(seconds / beat); i++) {
    const [hand, bass] = bars[Math.floor(i / 4) % 4];
    if (i % 4 === 0 || (i % 4 === 2 && !sparseBass)) notes.push({ at: i * beat, length: 2 * beat, midi: bass, level: i % 4 ? 0.2 : 0.3 });
    for (const midi of hand) notes.push({ at: (i + 0.5) * beat, length: beat / 2, midi, level: 0.12 });
  }
  return render(notes, seconds, rate);
}

// Six eighth notes a bar felt in two (6/8): the bass on the first, the chord's tones rolled over
// the other five, the fourth a little harder; one chord a bar, G C D G.
export function sixEight(eighthBpm, seconds, rate) {
  const bars = [[[59, 62, 67], 43], [[60, 64, 67], 36], [[57, 62, 66], 38], [[59, 62, 67], 43]];
  const eighth = 60 / eighthBpm;
  const notes = [];
  for (let i = 0; i < Math.floor(seconds / eighth); i++) {
    const [hand, bass] = bars[Math.floor(i / 6) % 4];
    const at = i * eighth;
    if (i % 6 === 0) {
      notes.push({ at, length: 6 * eighth, midi: bass, level: 0.3 }, { at, length: 3 * eighth, midi: hand[0] - 12, level: 0.12 });
    } else {
      notes.push({ at, length: 2 * eighth, midi: hand[((i % 6) - 1) % 3], level: i % 6 === 3 ? 0.13 : 0.08 });
    }
  }
  return render(notes, seconds, rate);
}

// Gaussian numbers from a seeded generator, so every run makes the same recording.
function gaussian(seed) {
  let state = seed >>> 0 || 1;
  const uniform = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return (state + 0.5) / 4294967296;
  };
  return () => Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform());
}

// White noise, or pink noise (three first-order filters of it, -3 dB/octave over the band).
export function noise(seconds, rate, pink = false, seed = 5) {
  const g = gaussian(seed);
  const out = new Float32Array(Math.floor(seconds * rate));
  let b0 = 0;
  let b1 = 0;
  let b2 = 0;
  for (let i = 0; i < out.length; i++) {
    const w = 0.1 * g();
    if (!pink) {
      out[i] = w;
      continue;
    }
    b0 = 0.99765 * b0 + w * 0.099046;
    b1 = 0.963 * b1 + w * 0.2965164;
    b2 = 0.57 * b2 + w * 1.0526913;
    out[i] = 0.3 * (b0 + b1 + b2 + w * 0.1848);
  }
  return out;
}

// A drum loop: kick (a falling sine) on beats 1 and 3, snare (noise over a 190 Hz body) on 2
// and 4, a hi-hat (differenced noise) on every eighth note.
export function drumLoop(bpm, seconds, rate, seed = 9) {
  const g = gaussian(seed);
  const out = new Float32Array(Math.floor(seconds * rate));
  const eighth = 30 / bpm;
  const hit = Math.floor(0.25 * rate);
  for (let n = 0; n * eighth < seconds; n++) {
    const from = Math.floor(n * eighth * rate);
    const kick = n % 4 === 0;
    const snare = n % 4 === 2;
    let phase = 0;
    let previous = 0;
    for (let i = 0; i < hit && from + i < out.length; i++) {
      const t = i / rate;
      let v = 0;
      if (kick) {
        phase += (2 * Math.PI * (50 + 100 * Math.exp(-30 * t))) / rate;
        v += 0.8 * Math.exp(-12 * t) * Math.sin(phase);
      }
      if (snare) v += 0.4 * Math.exp(-20 * t) * g() + 0.3 * Math.exp(-25 * t) * Math.sin(2 * Math.PI * 190 * t);
      const w = g();
      v += 0.15 * Math.exp(-60 * t) * (w - previous);
      previous = w;
      out[from + i] += v;
    }
  }
  return out;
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
