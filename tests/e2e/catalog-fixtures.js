// Catalogue fixtures for the browser suites: songs written straight into a fresh data folder
// through the service's own store, before the service starts on it.
import fs from 'node:fs';
import path from 'node:path';
import { openDatabase } from '../../server/db/index.js';
import * as songData from '../../server/data/songs.js';
import { tempDir } from './harness.js';

const PROGRESSIONS = [
  ['G', 'D', 'Em', 'C'],
  ['C', 'G', 'Am', 'F'],
  ['D', 'A', 'Bm', 'G', 'F#m', 'E'],
  ['Bb', 'F', 'Gm', 'Eb', 'Cm', 'Dm', 'F7', 'Ab'],
];
const CATEGORIES = ['Praise & Worship', 'Gospel', 'Hymns', 'Contemporary Worship'];

// A song record for `seedSongs`; any field may be overridden, `chords: []` makes one without
// an analysis.
export function fixtureSong(i, fields = {}) {
  return {
    title: `Fixture Song ${String(i).padStart(3, '0')}`,
    artist: `Artist ${i % 7}`,
    category: CATEGORIES[i % CATEGORIES.length],
    key: PROGRESSIONS[i % PROGRESSIONS.length][0],
    bpm: 60 + (i % 70),
    chords: PROGRESSIONS[i % PROGRESSIONS.length],
    plays: (i * 37) % 101,
    createdAt: 1_700_000_000_000 + i * 60_000,
    ...fields,
  };
}

// Writes the songs into `dataDir` (a new temp folder by default) and returns their ids in order.
export async function seedSongs(songs, dataDir = tempDir()) {
  fs.mkdirSync(path.join(dataDir, 'audio'), { recursive: true });
  const db = openDatabase(path.join(dataDir, 'selvaro.db'));
  const ids = [];
  for (const song of songs) {
    const chords = song.chords ?? [];
    const beats = chords.map((_, b) => Math.round(b * 500) / 1000);
    const row = await songData.create(
      db,
      {
        id: song.id,
        title: song.title,
        artist: song.artist ?? '',
        category: song.category,
        demo: song.demo,
        createdAt: song.createdAt,
        youtubeId: song.youtubeId,
        thumbnail: song.thumbnail,
      },
      chords.length ? { bpm: song.bpm ?? null, key: song.key ?? null, duration: song.duration ?? 180, beats, chords } : null,
      { announce: false },
    );
    if (song.plays) await db.run('UPDATE songs SET plays = ? WHERE id = ?', [song.plays, row.id]);
    ids.push(row.id);
  }
  await db.close();
  return { dataDir, ids };
}
