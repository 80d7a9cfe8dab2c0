// Fills a data folder with a catalogue the size of a large instance: N songs of about
// 480 beats each with realistic chord runs, plus one account to sign in with.
import path from 'node:path';
import fs from 'node:fs';
import { openDatabase } from '../../server/db/index.js';
import * as songData from '../../server/data/songs.js';
import { hashPassword, newId } from '../../server/lib/secrets.js';

const PROGRESSIONS = [
  ['G', 'D', 'Em', 'C'], ['C', 'G', 'Am', 'F'], ['D', 'A', 'Bm', 'G'], ['F', 'C', 'Dm', 'Bb'],
  ['A', 'E', 'F#m', 'D'], ['Eb', 'Bb', 'Cm', 'Ab'], ['E', 'B7', 'C#m', 'A'], ['Am', 'F', 'C', 'G'],
  ['C', 'C7', 'F', 'Fm', 'C', 'Am', 'D7', 'G7'], ['Bb', 'Gm', 'Eb', 'F7'],
];
const CATEGORIES = ['Praise & Worship', 'Contemporary Worship', 'Gospel', 'Hymns', 'Soul Music', 'African Gospel'];

// A small deterministic generator, so every run benchmarks the same catalogue.
function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

export async function populate(dataDir, { songs = 5000, beats = 480 } = {}) {
  fs.mkdirSync(path.join(dataDir, 'audio'), { recursive: true });
  const db = openDatabase(path.join(dataDir, 'selvaro.db'));
  const rand = rng(42);
  const now = Date.now();
  {
    for (let i = 0; i < songs; i++) {
      const prog = PROGRESSIONS[Math.floor(rand() * PROGRESSIONS.length)];
      const bpm = Math.round((64 + rand() * 70) * 10) / 10;
      const n = beats - 20 + Math.floor(rand() * 41);
      const period = 60 / bpm;
      const times = [];
      const chords = [];
      let t = 0.3 + rand();
      let step = 0;
      let left = 0;
      for (let b = 0; b < n; b++) {
        times.push(Math.round(t * 1000) / 1000);
        t += period * (0.98 + rand() * 0.04);
        if (left === 0) {
          step += 1;
          left = [2, 4, 4, 8][Math.floor(rand() * 4)];
        }
        chords.push(b < 4 ? 'N.C.' : prog[step % prog.length]);
        left -= 1;
      }
      await songData.create(db, {
        id: newId(),
        title: `Song ${i + 1} of the bench`,
        artist: `Artist ${1 + Math.floor(rand() * 400)}`,
        category: CATEGORIES[i % CATEGORIES.length],
        audioFile: null,
        createdAt: now - i * 60_000,
      }, { bpm, key: prog[0], duration: Math.round(t * 1000) / 1000, beats: times, chords }, { announce: false });
    }
  }
  await db.run(`INSERT INTO users (id, email, name, password_hash, role, verified, created_at)
    VALUES (?, 'bench@example.org', 'Bench', ?, 'admin', 1, ?)`, [newId(), await hashPassword('bench-pass'), now]);
  await db.close();
}
