// Songs for the song page suites: a recording synthesised here with a known chord progression,
// uploaded through the service as an administrator with the analysis that matches it.
import { registerUser } from './harness.js';
import { Analyzer } from '../../engine/js/analyzer.js';

const PITCH = { C: 0, 'C#': 1, Db: 1, D: 2, 'D#': 3, Eb: 3, E: 4, F: 5, 'F#': 6, Gb: 6, G: 7, 'G#': 8, Ab: 8, A: 9, 'A#': 10, Bb: 10, B: 11 };

function triad(symbol) {
  const m = /^([A-G][#b]?)(m?)/.exec(symbol);
  const root = PITCH[m[1]];
  return [root, root + (m[2] ? 3 : 4), root + 7];
}

// A mono 16-bit WAV: each beat sounds its chord as a soft triad around middle C.
export function synthWav({ chords, beat = 0.5, rate = 11025 }) {
  const frames = Math.round(chords.length * beat * rate);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    const b = Math.min(chords.length - 1, Math.floor(t / beat));
    const c = chords[b];
    let v = 0;
    if (c && c !== 'N.C.') {
      const local = t - b * beat;
      const env = Math.min(1, local * 40) * Math.exp(-local * 2);
      for (const pc of triad(c)) v += Math.sin(2 * Math.PI * 261.63 * 2 ** (pc / 12) * t);
      v *= env / 3;
    }
    data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v * 0.6)) * 32767), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8);
  head.write('fmt ', 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// Repeats a progression of chords, each held for `hold` beats, up to `beats` beats.
export function progression(list, hold, beats) {
  return Array.from({ length: beats }, (_, i) => list[Math.floor(i / hold) % list.length]);
}

export async function adminUser(base) {
  return registerUser(base, { name: 'Player Admin' });
}

export async function uploadSong(base, admin, { title, artist = 'Selvaro Choir', chords, beat = 0.5, key = 'C', wav, analysis }) {
  const audio = wav ?? synthWav({ chords, beat });
  const record = analysis ?? {
    bpm: Math.round((60 / beat) * 10) / 10,
    key,
    duration: chords.length * beat,
    beats: chords.map((_, i) => Math.round(i * beat * 1000) / 1000),
    chords,
  };
  const form = new FormData();
  form.set('title', title);
  form.set('artist', artist);
  form.set('analysis', JSON.stringify(record));
  form.set('audio', new Blob([audio], { type: 'audio/wav' }), 'song.wav');
  const cookie = [...admin.api.jar].map(([k, v]) => `${k}=${v}`).join('; ');
  const res = await fetch(`${base}/api/songs`, { method: 'POST', body: form, headers: { Cookie: cookie, 'X-Requested-With': 'XMLHttpRequest' } });
  const body = await res.json();
  if (res.status !== 201) throw new Error(`upload failed (${res.status}): ${JSON.stringify(body)}`);
  return body;
}

// One beat of a soft triad per chord, the same in the page and here.
export function synthProgression(chords, beat, rate) {
  const PITCH = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
  const data = new Float32Array(Math.round(chords.length * beat * rate));
  for (let i = 0; i < data.length; i++) {
    const t = i / rate;
    const b = Math.min(chords.length - 1, Math.floor(t / beat));
    const [, letter, minor] = /^([A-G])(m?)/.exec(chords[b]);
    const root = PITCH[letter];
    const local = t - b * beat;
    const env = Math.min(1, local * 40) * Math.exp(-local * 2);
    let v = 0;
    for (const pc of [root, root + (minor ? 3 : 4), root + 7]) v += Math.sin(2 * Math.PI * 261.63 * 2 ** (pc / 12) * t);
    data[i] = (v / 3) * env * 0.6;
  }
  return data;
}

const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;

// Where captured beats lie against the video that sounded `chords` (synthProgression, one per
// `beat` s): `shift` is their mean offset from the video's beat grid less the offset the
// analysis gives the video's own sound (a recording starting exactly at the video's time 0),
// and `right` of `inside` beats carry the chord the analysis reads there in the video itself
// (`heard` of them carry a chord at all).
// The chord without a slash bass: captures analyse in detail, while the reference reading of
// the video's own sound is the plain one; a bass read off the window's sound where it stops
// is no fault of the alignment these checks are about.
export const withoutBass = (chord) => String(chord).split('/')[0];

export async function alignment(song, chords, beat) {
  const length = chords.length * beat;
  const gridOffsets = (beats) => beats.filter((t) => t > 0.5 && t < length - 0.5).map((t) => t - Math.round(t / beat) * beat);
  const reference = await Analyzer.analyze(synthProgression(chords, beat, 48000), 48000);
  const got = gridOffsets(song.beats);
  const readAt = (t) => {
    let i = 0;
    while (i + 1 < reference.beats.length && reference.beats[i + 1] <= t + 0.05) i++;
    return reference.chords[i];
  };
  const inside = song.beats.map((t, i) => [t, song.chords[i]]).filter(([t]) => t > 0.5 && t < length - 0.5);
  return {
    found: got.length,
    shift: got.length ? mean(got) - mean(gridOffsets(reference.beats)) : NaN,
    right: inside.filter(([t, c]) => withoutBass(c) === readAt(t)).length,
    inside: inside.length,
    heard: inside.filter(([, c]) => c !== 'N.C.').length,
    beats: got.map((x) => x.toFixed(3)).join(' '),
    chords: `${song.chords.join(' ')} / ${reference.chords.join(' ')}`,
  };
}
