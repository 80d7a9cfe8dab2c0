// First start: three demo songs, synthesised here and analysed with the same
// Analyzer the interface uses, so a fresh install plays with chords at once.
import fs from 'node:fs';
import path from 'node:path';
import { setImmediate as nextTurn } from 'node:timers/promises';
import { checkAnalysis } from '../songs/analysis.js';
import * as songs from '../data/songs.js';
import * as state from '../data/state.js';
import { encodeWav, synthesise } from './synth.js';

const SAMPLE_RATE = 22050;

export const DEMO_SONGS = [
  {
    id: 'demo-morning-light',
    title: 'Morning Light',
    artist: 'Selvaro Demo Band',
    category: 'Praise & Worship',
    bpm: 96,
    bars: ['G', 'D', 'Em', 'C', 'G', 'D', 'C', 'C', 'Em', 'D', 'C', 'G'],
  },
  {
    id: 'demo-still-waters',
    title: 'Still Waters',
    artist: 'Selvaro Demo Band',
    category: 'Hymns',
    bpm: 72,
    bars: ['D', 'G', 'D', 'A', 'Bm', 'G', 'A', 'D'],
  },
  {
    id: 'demo-higher-ground',
    title: 'Higher Ground',
    artist: 'Selvaro Demo Band',
    category: 'Gospel',
    bpm: 108,
    bars: ['F', 'F7', 'Bb', 'Bbm', 'F', 'Dm', 'G7', 'C7', 'F', 'F7', 'Bb', 'C7', 'F'],
  },
];

// `app` is the service (its db and audioDir). Instances sharing one database seed once:
// the first to take the lock does it, the others find the songs there.
export async function seedDemoSongs(app, { songs: demos = DEMO_SONGS } = {}) {
  const { db } = app;
  if ((await state.get(db, 'demo_seeded')) === '1') return [];
  const { ran, value } = await db.tryLock('demo-seed', () => seed(app, demos));
  return ran ? value : [];
}

async function seed({ db, audioDir }, demos) {
  if ((await state.get(db, 'demo_seeded')) === '1') return [];
  const { Analyzer } = await import('../../engine/js/analyzer.js');
  const added = [];
  for (const demo of demos) {
    if (await songs.exists(db, demo.id)) continue;
    await nextTurn(); // let waiting requests in between songs
    const samples = synthesise(demo, SAMPLE_RATE);
    const result = await Analyzer.analyze(samples, SAMPLE_RATE);
    const analysis = checkAnalysis({
      bpm: result.bpm, key: result.key, duration: result.duration, beats: result.beats, chords: result.chords,
    });
    const audioFile = `${demo.id}.wav`;
    const tmp = path.join(audioDir, `.upload-${demo.id}.tmp`);
    await fs.promises.writeFile(tmp, encodeWav(samples, SAMPLE_RATE));
    await fs.promises.rename(tmp, path.join(audioDir, audioFile));
    await songs.create(
      db,
      { id: demo.id, title: demo.title, artist: demo.artist, category: demo.category, demo: true, audioFile },
      analysis,
      { announce: false },
    );
    added.push(demo.id);
  }
  // Once seeded, never again: an administrator may delete the demo songs for good.
  await state.set(db, 'demo_seeded', '1');
  return added;
}
