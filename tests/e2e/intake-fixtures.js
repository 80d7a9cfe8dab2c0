// Recordings for the add-song suites and benchmark, made on the spot: a synthesised chord
// progression over a click as 16-bit stereo WAV, and the same encoded by Debian's ffmpeg.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { progression } from '../../engine/js/synth.js';

// 16-bit PCM WAV with `channels` copies of the mono samples, the right one slightly quieter so
// that the mono mix is a true average of two different channels.
export function stereoWav(mono, rate, channels = 2) {
  const frames = mono.length;
  const data = frames * channels * 2;
  const bytes = Buffer.alloc(44 + data);
  bytes.write('RIFF', 0, 'latin1');
  bytes.writeUInt32LE(36 + data, 4);
  bytes.write('WAVEfmt ', 8, 'latin1');
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(channels, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * channels * 2, 28);
  bytes.writeUInt16LE(channels * 2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36, 'latin1');
  bytes.writeUInt32LE(data, 40);
  let at = 44;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      const v = Math.max(-1, Math.min(1, mono[i] * (c === 0 ? 1 : 0.8)));
      bytes.writeInt16LE(Math.round(v * 32767), at);
      at += 2;
    }
  }
  return bytes;
}

// Writes name.wav for the progression, and name.EXT for each encoding asked for.
export function writeRecording(dir, name, { chords, seconds, bpm, rate = 44100, encodings = [] }) {
  const { samples, played } = progression(chords, seconds, rate, bpm);
  const wav = path.join(dir, `${name}.wav`);
  fs.writeFileSync(wav, stereoWav(samples, rate));
  const files = { wav };
  for (const ext of encodings) {
    const out = path.join(dir, `${name}.${ext}`);
    const codec = { mp3: ['-c:a', 'libmp3lame', '-b:a', '160k'], ogg: ['-c:a', 'libvorbis', '-q:a', '5'], flac: ['-c:a', 'flac'] }[ext];
    const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', wav, ...codec, out]);
    if (run.status !== 0) throw new Error(`ffmpeg could not make ${ext}: ${run.stderr}`);
    files[ext] = out;
  }
  return { files, played };
}
