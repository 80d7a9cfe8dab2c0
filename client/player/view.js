// The listener's view of the open song: everything a player chooses about how the song is shown
// and heard, as opposed to the song itself (which the page never changes) and the clock (which
// says where the song is). Stage mode and the song page read the same record, so a choice made
// in one shows in the other.
//
// A member's choices outlive the page: on this device, each song keeps its transposition and
// capo, and the last instrument chosen is the one every song opens with. They are stored per
// member (visitors share one record), since two players on one tablet rarely play in one key.
import { StorageKeys, readJson, storageSet } from '../frame/stores.js';
import { TRANSPOSE_MAX, TRANSPOSE_MIN } from './timeline.js';

export const INSTRUMENTS = Object.freeze(['piano', 'guitar', 'ukulele']);
export const SPEEDS = Object.freeze([0.5, 0.75, 1, 1.25]);
export const CAPO_MAX = 3;
// Songs remembered per member; the ones opened longest ago make room.
export const REMEMBERED_SONGS = 300;

const isInt = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;

export function createView(prefs = {}, remembered = {}) {
  const instrument = [remembered.instrument, prefs.instrument].find((i) => INSTRUMENTS.includes(i)) ?? 'piano';
  const speed = Number(prefs.defaultSpeed);
  return {
    transpose: isInt(remembered.transpose, TRANSPOSE_MIN, TRANSPOSE_MAX) ? remembered.transpose : 0,
    capo: isInt(remembered.capo, 0, CAPO_MAX) ? remembered.capo : 0,
    instrument,
    simplify: prefs.simplify === true,
    // The playback rate the listener asked for (1 = as recorded); songs open at the default
    // speed of the settings.
    speed: SPEEDS.includes(speed) ? speed : 1,
    // A loop region by beat indices, both ends included; null ends mean no loop.
    loop: { a: null, b: null },
    metronome: false,
    autoscroll: prefs.autoscroll !== false,
    // How chords are named: "letters", "nashville" or "roman" (numbers in the key shown).
    chordNames: ['nashville', 'roman'].includes(prefs.chordNames) ? prefs.chordNames : 'letters',
    diagrams: prefs.showDiagrams !== false,
  };
}

function storeKey(user) {
  return StorageKeys.songViewPrefix + (user?.id != null ? String(user.id) : 'anon');
}

function readStore(user) {
  const stored = readJson(storeKey(user));
  const songs = stored?.songs && typeof stored.songs === 'object' && !Array.isArray(stored.songs) ? stored.songs : {};
  return { instrument: INSTRUMENTS.includes(stored?.instrument) ? stored.instrument : undefined, songs };
}

// What the member chose for the song last time: { instrument, transpose, capo }, each absent
// when never chosen.
export function rememberedView(user, songId) {
  const store = readStore(user);
  const entry = store.songs[String(songId)];
  return { instrument: store.instrument, transpose: entry?.transpose, capo: entry?.capo };
}

// Stores the song's transposition and capo (a song at neither is forgotten) and the instrument.
export function rememberView(user, songId, view, now = Date.now()) {
  const store = readStore(user);
  const id = String(songId);
  delete store.songs[id];
  if (view.transpose || view.capo) store.songs[id] = { transpose: view.transpose, capo: view.capo, at: now };
  const kept = Object.entries(store.songs)
    .filter(([, e]) => e && typeof e === 'object')
    .sort((a, b) => (Number(b[1].at) || 0) - (Number(a[1].at) || 0))
    .slice(0, REMEMBERED_SONGS);
  storageSet(storeKey(user), JSON.stringify({ instrument: view.instrument, songs: Object.fromEntries(kept) }));
}
