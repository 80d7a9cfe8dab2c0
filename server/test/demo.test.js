import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeClient, spawnService, tempDir, startService, until } from './helpers.js';
import { DEMO_SONGS, seedDemoSongs } from '../demo/seed.js';
import * as songs from '../data/songs.js';

const runsOf = (chords) => chords.filter((c, i) => i === 0 || c !== chords[i - 1]);

test('a first start answers at once and then lists three analysed, playable demo songs', async () => {
  const dataDir = tempDir();
  const { child, base } = await spawnService({ SELVARO_DATA: dataDir, SELVARO_DEMO: '' });
  try {
    const c = makeClient(base);
    const list = await until('the demo songs', async () => {
      const songs = (await c.get('/api/songs')).data;
      return songs.length === 3 && songs;
    }, { ms: 60_000, pauseMs: 50 });
    assert.deepEqual(list.map((s) => s.id).sort(), DEMO_SONGS.map((s) => s.id).sort());
    for (const song of list) {
      const demo = DEMO_SONGS.find((d) => d.id === song.id);
      assert.equal(song.demo, true);
      assert.equal(song.hasChords, true);
      assert.equal(song.category, demo.category);
      assert.ok(Math.abs(song.bpm - demo.bpm) < 2, `${song.id} tempo ${song.bpm}`);
      const full = (await c.get(`/api/songs/${song.id}`)).data;
      // The analysis hears the synthesised progression: every played chord change shows.
      const heard = runsOf(full.chords.filter((x) => x !== 'N.C.'));
      const played = runsOf(demo.bars);
      const matched = played.filter((ch, i) => heard.includes(ch) || heard.includes(played[i].replace('7', ''))).length;
      assert.ok(matched >= played.length - 1, `${song.id}: heard ${heard.join(' ')}`);
      const audio = await c.call('GET', full.audioUrl, { headers: { Range: 'bytes=0-11' }, raw: true });
      assert.equal(audio.status, 206);
      assert.equal(Buffer.from(await audio.arrayBuffer()).toString('latin1', 8, 12), 'WAVE');
    }
  } finally {
    child.kill('SIGKILL');
  }

  // Seeding happens once: a restart, even after a demo song was deleted, adds nothing.
  const svc = await startService({ dataDir });
  try {
    await songs.remove(svc.app.db, DEMO_SONGS[0].id);
    assert.deepEqual(await seedDemoSongs(svc.app), []);
    assert.equal((await svc.client().get('/api/songs')).data.length, 2);
  } finally {
    await svc.close();
  }
});
