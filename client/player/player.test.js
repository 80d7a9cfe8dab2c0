// The song page in happy-dom, with the service answered by a stub and the audio element replaced
// by a scripted stand-in, so the controls, displays and lifecycle can be driven beat by beat.
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

vi.mock('./media.js', async (importOriginal) => {
  const real = await importOriginal();
  return { ...real, createAudioMedia: () => globalThis.__fakeMedia() };
});

// Navigation is real, but the playlist cases below only record where the page moves: their
// stubbed pushState leaves the address as it was, so a real route would draw that page over the song.
let routing = true;
// Pages drawn by a navigation finish before the file's environment goes away.
const routesDrawing = new Set();
vi.mock('../frame/navigation.js', async (importOriginal) => {
  const real = await importOriginal();
  const navigate = (url) => {
    if (!routing) return history.pushState(null, '', url);
    const drawing = Promise.resolve(real.navigate(url)).catch(() => {});
    routesDrawing.add(drawing);
    drawing.finally(() => routesDrawing.delete(drawing));
    return drawing;
  };
  return { ...real, navigate };
});
afterAll(() => Promise.all([...routesDrawing]));
// The pages a navigation draws are found as start-up finds them.
await import('../boot.js');
const { Player, frameTick, seekToBeat, togglePlay } = await import('./player.js');
const { AppState } = await import('../frame/api.js');
const { Recents, StorageKeys } = await import('../frame/stores.js');
const { setLang } = await import('../frame/lang.js');

function fakeMedia() {
  const listeners = {};
  const m = {
    currentTime: 0,
    duration: 0,
    paused: true,
    seeking: false,
    playbackRate: 1,
    loop: false,
    volume: 1,
    preservesPitch: false,
    played: 0,
    play: vi.fn(async () => {
      m.paused = false;
      (listeners.play ?? []).forEach((f) => f());
    }),
    pause: vi.fn(() => {
      m.paused = true;
    }),
    load: vi.fn(),
    removeAttribute: vi.fn(),
    getAttribute: () => '/audio/x.wav',
    addEventListener: (t, f) => (listeners[t] ??= []).push(f),
    removeEventListener: (t, f) => (listeners[t] = (listeners[t] ?? []).filter((g) => g !== f)),
    listeners,
  };
  return m;
}

let requests;
let songs;

function song(id, chords, extra = {}) {
  return { id, title: `Song ${id}`, artist: 'A', key: 'C', bpm: 120, duration: chords.length / 2, audioUrl: `/audio/${id}.wav`, beats: chords.map((_, i) => i / 2), chords, ...extra };
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app" class="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  localStorage.clear();
  requests = [];
  songs = new Map();
  globalThis.__fakeMedia = fakeMedia;
  vi.stubGlobal('fetch', async (url, init = {}) => {
    requests.push([init.method ?? 'GET', String(url)]);
    const m = /^\/api\/songs\/([^/]+)$/.exec(String(url));
    const body = m && songs.has(decodeURIComponent(m[1])) ? songs.get(decodeURIComponent(m[1])) : m ? { error: 'Song not found.' } : { plays: 1 };
    const status = m && !songs.has(decodeURIComponent(m[1])) ? 404 : 200;
    return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
  });
  // Frames run only when a test asks for them.
  vi.stubGlobal('requestAnimationFrame', () => 1);
  vi.stubGlobal('cancelAnimationFrame', () => {});
  history.replaceState(null, '', '/');
  AppState.songs = [];
  AppState.playlists = [];
  AppState.user = null;
});

afterEach(() => {
  Player.teardown();
  vi.unstubAllGlobals();
  setLang('en');
});

const root = () => document.getElementById('app');
const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim());
const click = (sel) => document.querySelector(sel).dispatchEvent(new MouseEvent('click', { bubbles: true }));
const toasts = () => texts('#toast-root .toast');

async function open(s, wide = true) {
  songs.set(s.id, s);
  window.matchMedia = (q) => ({ matches: !wide && q.includes('768'), addEventListener() {}, removeEventListener() {} });
  await Player.render(root(), s.id, {});
  return Player.state;
}

// Moves the media to time t and runs one frame.
function at(st, t) {
  st.clock.media.currentTime = t;
  frameTick(st);
}

describe('grid window and displays (wide)', () => {
  test('a 10-beat song shows 10 slots; a 100-beat song pages by 24', async () => {
    let st = await open(song('s10', Array(10).fill('C')));
    expect(document.querySelectorAll('.pw-cell')).toHaveLength(10);
    st = await open(song('s100', Array(100).fill('C')));
    expect(document.querySelectorAll('.pw-cell')).toHaveLength(24);
    expect(texts('.pw-num')[0]).toBe('1');
    at(st, 23.9 / 2);
    expect(texts('.pw-num')[0]).toBe('1');
    at(st, 24.01 / 2);
    expect(texts('.pw-num').slice(0, 2)).toEqual(['25', '26']);
    expect(document.querySelector('.pw-cell.current').dataset.slot).toBe('0');
    // The last page keeps its hidden slots in place.
    at(st, 99.01 / 2);
    expect(texts('.pw-num').slice(3, 5)).toEqual(['100', '']);
  });

  test('a chord held across a bar line shows its name again at the bar start', async () => {
    await open(song('held', ['C', 'C', 'C', 'C', 'C', 'G', 'G', 'G']));
    expect(texts('.pw-cell')).toEqual(['C', '·', '·', '·', 'C', 'G', '·', '·']);
    expect(document.querySelectorAll('.pw-cell.held')).toHaveLength(5);
    expect(document.querySelector('.pw-cell[data-slot="4"]').classList.contains('barline')).toBe(true);
  });

  test('chord flow, coming-up list and large card follow the beat; the end reads "End of song"', async () => {
    const st = await open(song('flow', ['C', 'C', 'N.C.', 'C', 'G']));
    at(st, 1.6);
    expect(texts('.pw-disp-chord')).toEqual(['G']);
    expect(texts('.pw-now-chord')).toEqual(['C']);
    expect(texts('.pw-cu-chord')).toEqual(['G']);
    at(st, 2.1);
    expect(texts('.pw-coming')).toEqual(['End of song']);
    expect(texts('.pbc-name')).toEqual(['G']);
    at(st, 1.1);
    expect(texts('.pw-now-chord')).toEqual(['—']);
    expect(texts('[data-cur-name]')).toEqual(['N.C.']);
    expect(texts('.pbc-name')).toEqual(['—']);
  });

  test('the coming-up fill advances through the current run', async () => {
    const st = await open(song('fill', ['C', 'C', 'C', 'C', 'G', 'G']));
    at(st, 0.5);
    expect(document.querySelector('[data-coming-fill]').style.transform).toBe('translateX(-75.0%)');
  });

  test('in French, names use solfège roots except the flow cards and pills', async () => {
    setLang('fr');
    const st = await open(song('fr', ['D', 'D', 'G', 'G']));
    at(st, 0);
    expect(texts('[data-cur-name]')).toEqual(['Ré']);
    expect(texts('.pw-cu-chord')).toEqual(['Sol']);
    expect(texts('.pw-disp-chord')).toEqual(['G']);
    expect(texts('.cp-chip')).toEqual(['Ré', 'Sol']);
    expect(texts('[data-cur-sub]')).toEqual(['Ré majeur']);
  });
});

describe('controls', () => {
  test('the transposer steps, ignores its value at 0 and returns to the original key from +3', async () => {
    const st = await open(song('tr', ['C', 'G']));
    click('[data-tr-val]');
    expect(toasts()).toEqual([]);
    for (let i = 0; i < 3; i++) click('[data-tr-step="1"]');
    expect(st.view.transpose).toBe(3);
    expect(texts('[data-tr-val]')).toEqual(['Eb maj +3']);
    expect(texts('.pw-cell')[0]).toBe('Eb');
    click('[data-tr-val]');
    expect(st.view.transpose).toBe(0);
    expect(toasts()).toContain('Original key');
    click('[data-tr-step="-1"]');
    expect(texts('[data-tr-val]')).toEqual(['B maj \u22121']);
  });

  test('choosing loop beats 12 then 5 gives the loop 5..12, and the loop returns at beat 13 − 0.02 s', async () => {
    const st = await open(song('loop', Array(40).fill('C')));
    click('[data-tgl-loop]');
    expect(toasts()).toContain('Click the first beat of the loop');
    click('.pw-cell[data-slot="12"]');
    click('.pw-cell[data-slot="5"]');
    expect(st.view.loop).toEqual({ a: 5, b: 12 });
    expect(st.loopSelect).toBe(false);
    expect(document.querySelectorAll('.pw-cell.in-loop')).toHaveLength(8);
    st.clock.media.paused = false;
    at(st, 6.47);
    expect(st.clock.media.currentTime).toBe(6.47);
    at(st, 6.48);
    expect(st.clock.media.currentTime).toBe(2.5);
    click('[data-tgl-loop]');
    expect(st.view.loop).toEqual({ a: null, b: null });
  });

  test('simplify, instrument and capo redraw at once without moving the position', async () => {
    const st = await open(song('ins', ['C7', 'D']));
    at(st, 0.6);
    click('[data-simp]');
    expect(texts('[data-cur-name]')).toEqual(['D']);
    click('[data-capo-pill="2"]');
    click('[data-instr="guitar"]');
    expect(document.querySelector('[data-cur-dg] svg').classList.contains('fret-diagram')).toBe(true);
    expect(JSON.parse(localStorage.getItem('tonalia.prefs')).instrument).toBe('guitar');
    expect(texts('[data-info-capo]')).toEqual(['2nd fret']);
    expect(st.clock.media.currentTime).toBe(0.6);
    expect(st.curBeat).toBe(1);
  });

  test('speed keeps the pitch; the lead is stored for every later song', async () => {
    const st = await open(song('sp', ['C']));
    click('[data-speed-pct="75"]');
    expect([st.view.speed, st.clock.media.playbackRate, st.clock.media.preservesPitch]).toEqual([0.75, 0.75, true]);
    click('[data-sync-tick="200"]');
    expect(localStorage.getItem(StorageKeys.syncOffsetMs)).toBe('200');
    expect(texts('[data-sync-val]')).toEqual(['+200 ms']);
    const next = await open(song('sp2', ['C']));
    expect(next.clock.lead).toBe(0.2);
    expect(document.querySelector('[data-tgl-sync]').classList.contains('active')).toBe(true);
  });

  test('next goes to a song by the same artist first, else jumps four beats', async () => {
    AppState.songs = [{ id: 'x1', artist: 'B' }, { id: 'me', artist: 'A' }, { id: 'x2', artist: 'A' }];
    const push = vi.spyOn(history, 'pushState');
    await open(song('me', Array(12).fill('C')));
    click('[data-next-btn]');
    expect(push.mock.calls.at(-1)[2]).toBe('/song/x2');
    AppState.songs = [{ id: 'solo', artist: 'A' }];
    const st = await open(song('solo', Array(12).fill('C')));
    click('[data-next-btn]');
    expect(st.clock.media.currentTime).toBeCloseTo(2.005, 6);
    push.mockRestore();
  });

  test('the keyboard moves by beats, stays on the last beat, and does nothing without beats', async () => {
    const st = await open(song('kb', Array(8).fill('C')));
    const key = (k, shift = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: shift }));
    key('ArrowRight', true);
    expect(st.clock.media.currentTime).toBeCloseTo(2.005, 6);
    frameTick(st);
    st.curBeat = 7;
    key('ArrowRight', true);
    expect(st.clock.media.currentTime).toBeCloseTo(3.505, 6);
    const empty = await open(song('none', []));
    key('ArrowRight');
    key('ArrowLeft', true);
    expect(empty.clock.media.currentTime).toBe(0);
    expect(texts('[data-cur-name]')).toEqual(['—']);
    expect(texts('.cp-empty-title')).toEqual(['No chords extracted yet']);
  });
});

describe('seeks land on the target beat whatever the latency and the lead', () => {
  const chords = ['C', 'C', 'G', 'G', 'Am', 'Am', 'F', 'F', 'C', 'Dm', 'Dm', 'Em', 'F', 'G', 'C', 'C'];
  const key = (k, shift = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: shift }));
  const shown = (st) => {
    frameTick(st);
    return st.curBeat;
  };

  test.each([0, 10, 40].flatMap((latencyMs) => [-200, 0, 150].map((leadMs) => [latencyMs, leadMs])))(
    'latency %i ms, lead %i ms',
    async (latencyMs, leadMs) => {
      localStorage.setItem(StorageKeys.syncOffsetMs, String(leadMs));
      const st = await open(song(`sk${latencyMs}${leadMs}`, chords));
      // Play has been pressed once: an audio context exists and reports its latency.
      st.clock.context = { outputLatency: latencyMs / 1000, close: async () => {} };
      seekToBeat(2, st);
      expect(shown(st)).toBe(2);
      key('ArrowRight');
      expect(shown(st)).toBe(3);
      // Two presses before a frame shows the first still move two beats.
      key('ArrowRight');
      key('ArrowRight');
      expect(shown(st)).toBe(5);
      key('ArrowLeft');
      expect(shown(st)).toBe(4);
      click('[data-prev]');
      expect(shown(st)).toBe(0);
      key('ArrowLeft');
      expect(shown(st)).toBe(0);
      click('.pw-cell[data-slot="9"]');
      expect(shown(st)).toBe(9);
      expect(document.querySelector('.pw-cell.current').dataset.slot).toBe('9');
      click('.cp-chip[data-chord="Em"]');
      expect(shown(st)).toBe(11);
      expect(texts('[data-cur-name]')).toEqual(['Em']);
      key('ArrowRight', true);
      expect(shown(st)).toBe(15);
      key('ArrowRight');
      expect(shown(st)).toBe(15);
    },
  );
});

describe('loop start', () => {
  test.each([
    ['before the loop', 0, 2.5],
    ['after the loop', 7.2, 2.5],
    ['inside the loop', 4.2, 4.2],
  ])('play with the position %s starts at %s → %s', async (_, from, expected) => {
    const st = await open(song(`ls${from}`, Array(20).fill('C')));
    click('[data-tgl-loop]');
    click('.pw-cell[data-slot="5"]');
    click('.pw-cell[data-slot="12"]');
    st.clock.media.currentTime = from;
    await togglePlay(st);
    expect(st.clock.media.currentTime).toBe(expected);
  });
});

describe('playing from a playlist', () => {
  const set = { id: 'p1', name: 'Sunday 9am', songs: ['a', 'b', 'a', 'c', 'd'].map((id) => ({ id, title: id, artist: 'Z' })) };
  async function openInSet(id, options, wide = true) {
    // Set again each time: a page drawn by an earlier navigation reloads the (signed-out) playlists.
    AppState.playlists = [set];
    songs.set(id, song(id, ['C', 'G', 'Am', 'F']));
    window.matchMedia = (q) => ({ matches: !wide && q.includes('768'), addEventListener() {}, removeEventListener() {} });
    await Player.render(root(), id, options);
    return Player.state;
  }

  test.each([
    // [song, setlist, i in the address, label shown, where Next and the end of the song go]
    ['b', 'p1', 1, 'Set: Sunday 9am · 2/5', '/song/a?setlist=p1&i=2'],
    ['a', 'p1', 2, 'Set: Sunday 9am · 3/5', '/song/c?setlist=p1&i=3'],
    // A stale position is replaced by the song's place in the set.
    ['c', 'p1', 0, 'Set: Sunday 9am · 4/5', '/song/d?setlist=p1&i=4'],
  ])('%s from %s at %i shows "%s" and moves on to %s', async (id, setlistId, index, label, next) => {
    AppState.playlists = [set];
    AppState.songs = [{ id: 'other', artist: 'A' }];
    // The address stays put, so every move is seen.
    const push = vi.spyOn(history, 'pushState').mockImplementation(() => {});
    routing = false;
    for (const wide of [true, false]) {
      await openInSet(id, { setlistId, index }, wide);
      expect(texts('[data-setlist]')).toEqual([label]);
      expect(document.querySelector('[data-setlist]').getAttribute('href')).toBe('/set/p1');
      click('[data-next-btn]');
      expect(push.mock.calls.at(-1)[2]).toBe(next);
      push.mockClear();
      // With repeat on, the end of the song stays on it; without, it moves on.
      let st = await openInSet(id, { setlistId, index }, wide);
      st.clock.media.loop = true;
      st.clock.media.listeners.ended.forEach((f) => f());
      expect(push).not.toHaveBeenCalled();
      st = await openInSet(id, { setlistId, index }, wide);
      st.clock.media.listeners.ended.forEach((f) => f());
      expect(push.mock.calls.at(-1)[2]).toBe(next);
      push.mockClear();
    }
    push.mockRestore();
    routing = true;
  });

  test.each([
    // [entries' transpositions, place, the player's transposition]: a removed song holds a place
    // among the entries but not among the songs.
    [[2, 7, 0, 0, 0], 0, 2],
    [[2, 7, 0, 0, 0], 1, -5],
    [[2, -11, 0, 0, 0], 1, 1],
  ])('entries %j: the song at %i opens moved by %i', async (moves, index, want) => {
    const entries = set.songs.map((s, i) => ({ songId: s.id, transpose: moves[i], note: '', song: s }));
    entries.splice(1, 0, { songId: 'gone', transpose: 9, note: '', song: null });
    AppState.playlists = [{ ...set, entries }];
    songs.set(set.songs[index].id, song(set.songs[index].id, ['C', 'G']));
    await Player.render(root(), set.songs[index].id, { setlistId: 'p1', index });
    expect(Player.state.view.transpose).toBe(want);
  });

  test.each([[7, -5], [2, 2], [-11, 1], [12, 0], [undefined, 0]])('a shared set’s link moved by %j opens at %i', async (transpose, want) => {
    AppState.playlists = [];
    songs.set('shared', song('shared', ['C', 'G']));
    await Player.render(root(), 'shared', { transpose });
    expect(Player.state.view.transpose).toBe(want);
  });

  test('the last song of a set says so; an address naming no playlist of this user plays as usual', async () => {
    AppState.playlists = [set];
    AppState.songs = [{ id: 'x2', artist: 'A' }];
    const push = vi.spyOn(history, 'pushState');
    const st = await openInSet('d', { setlistId: 'p1', index: 4 });
    expect(texts('[data-setlist]')).toEqual(['Set: Sunday 9am · 5/5']);
    click('[data-next-btn]');
    st.clock.media.listeners.ended.forEach((f) => f());
    expect(push).not.toHaveBeenCalled();
    expect(toasts()).toContain('This is the last song of the playlist');
    await openInSet('d', { setlistId: 'nope', index: 0 });
    expect(document.querySelector('[data-setlist]')).toBe(null);
    click('[data-next-btn]');
    expect(push.mock.calls.at(-1)[2]).toBe('/song/x2');
    push.mockRestore();
  });
});

describe('lifecycle', () => {
  test('pressing play twice sends one play count per opening, and none for a visitor', async () => {
    let st = await open(song('pc', ['C']));
    await togglePlay(st);
    const plays = () => requests.filter(([m, u]) => m === 'POST' && u.endsWith('/play')).length;
    expect(plays()).toBe(0);
    AppState.user = { id: 'u1', name: 'Ann', favorites: [] };
    st = await open(song('pc', ['C']));
    await togglePlay(st);
    await togglePlay(st);
    await togglePlay(st);
    expect(plays()).toBe(1);
    st = await open(song('pc', ['C']));
    await togglePlay(st);
    expect(plays()).toBe(2);
  });

  test('a refused play shows the reason and counts nothing', async () => {
    const st = await open(song('refused', ['C']));
    st.clock.media.play = () => Promise.reject(new Error('not allowed'));
    await togglePlay(st);
    expect(toasts()).toContain('Playback failed: not allowed');
    expect(st.countedPlay).toBe(false);
  });

  test('teardown saves progress, drops listeners and the print sheet, and a second teardown is harmless', async () => {
    const st = await open(song('td', Array(20).fill('C')));
    st.clock.media.duration = 10;
    click('[data-more]');
    document.querySelector('.menu-pop .menu-item:nth-child(3)').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(document.querySelector('.print-sheet .print-lines').textContent).toBe(
      // A held chord is named again at each bar, as the grid does.
      '| C     .     .     .      | C     .     .     .      | C     .     .     .      | C     .     .     .      |\n| C     .     .     .      |',
    );
    expect(texts('.print-sheet .print-meta')).toEqual(['A — Key C · 120 BPM — Selvaro']);
    st.clock.media.currentTime = 4;
    const media = st.clock.media;
    Player.teardown();
    expect(Recents.progress('td')).toBeCloseTo(0.4, 6);
    expect(media.pause).toHaveBeenCalled();
    expect(media.removeAttribute).toHaveBeenCalledWith('src');
    expect(document.querySelector('.print-sheet')).toBe(null);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    expect(media.currentTime).toBe(4);
    expect(() => Player.teardown()).not.toThrow();
  });

  test('printing without beats says so and adds no sheet', async () => {
    await open(song('np', []));
    click('[data-more]');
    document.querySelector('.menu-pop .menu-item:nth-child(3)').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(toasts()).toContain('No chords to print — extract the chords first');
    expect(document.querySelector('.print-sheet')).toBe(null);
  });

  test('a song that cannot be fetched fails render with the service error', async () => {
    window.matchMedia = () => ({ matches: false });
    await expect(Player.render(root(), 'missing', {})).rejects.toThrow('Song not found.');
    expect(Player.state).toBe(null);
  });

  test('the narrow layout has pills, a bar label and a next chord', async () => {
    const st = await open(song('m', ['C', 'C', 'C', 'C', 'G', 'G', 'Am', 'Am', 'F']), false);
    expect(document.querySelector('.mplayer')).not.toBe(null);
    expect(document.querySelectorAll('.mpill')).toHaveLength(9);
    expect(texts('[data-next-name]')).toEqual(['G']);
    expect(texts('[data-bar-chip]')).toEqual(['Bar 1 / 3']);
    at(st, 2.1);
    expect(texts('[data-bar-chip]')).toEqual(['Bar 2 / 3']);
    expect(document.querySelector('.mpill.active').dataset.i).toBe('4');
    expect(document.querySelectorAll('.mpill.past')).toHaveLength(4);
    seekToBeat(0, st);
    frameTick(st);
    expect(document.querySelectorAll('.mpill.past')).toHaveLength(0);
  });
});

describe("the listener's choices", () => {
  const member = (id) => {
    AppState.user = { id, name: id, favorites: [] };
  };

  test('full chords by default; Simplify is remembered for the next song', async () => {
    await open(song('g1', ['C7', 'F7', 'G7']));
    expect(texts('[data-cur-name]')).toEqual(['C7']);
    expect(texts('.cp-chip')).toEqual(['C7', 'F7', 'G7']);
    expect(document.querySelector('[data-simp]').classList.contains('active')).toBe(false);
    click('[data-simp]');
    expect(texts('.cp-chip')).toEqual(['C', 'F', 'G']);
    await open(song('g2', ['D7']));
    expect(texts('[data-cur-name]')).toEqual(['D']);
    expect(document.querySelector('[data-simp]').classList.contains('active')).toBe(true);
  });

  test("each song keeps its transposition and capo per member; the last instrument holds for every song; one click resets", async () => {
    member('ann');
    await open(song('t1', ['C', 'G']));
    click('[data-tr-step="1"]');
    click('[data-tr-step="1"]');
    click('[data-instr="guitar"]');
    click('[data-capo-pill="2"]');
    let st = await open(song('t2', ['C']));
    expect([st.view.transpose, st.view.capo, st.view.instrument]).toEqual([0, 0, 'guitar']);
    expect(document.querySelector('[data-view-reset]').disabled).toBe(true);
    st = await open(song('t1', ['C', 'G']));
    expect([st.view.transpose, st.view.capo]).toEqual([2, 2]);
    expect(texts('[data-cur-name]')).toEqual(['D']);
    expect(document.querySelector('[data-capo-pill="2"]').classList.contains('active')).toBe(true);
    // Another member on the same device has choices of their own.
    member('bob');
    st = await open(song('t1', ['C', 'G']));
    expect([st.view.transpose, st.view.capo, st.view.instrument]).toEqual([0, 0, 'guitar']);
    member('ann');
    await open(song('t1', ['C', 'G']));
    click('[data-view-reset]');
    expect(texts('[data-cur-name]')).toEqual(['C']);
    expect(toasts()).toContain('Back to the recording’s key');
    st = await open(song('t1', ['C', 'G']));
    expect([st.view.transpose, st.view.capo]).toEqual([0, 0]);
  });

  test('a damaged or oversized store of choices is read safely and kept bounded', async () => {
    localStorage.setItem('selv.songView.anon', '{"instrument":"banjo","songs":{"d1":{"transpose":99,"capo":-1}}}');
    let st = await open(song('d1', ['C']));
    expect([st.view.transpose, st.view.capo, st.view.instrument]).toEqual([0, 0, 'piano']);
    const songs = Object.fromEntries(Array.from({ length: 400 }, (_, i) => [`s${i}`, { transpose: 1, capo: 0, at: i }]));
    localStorage.setItem('selv.songView.anon', JSON.stringify({ songs }));
    st = await open(song('s399', ['C']));
    expect(st.view.transpose).toBe(1);
    click('[data-tr-step="1"]');
    const kept = JSON.parse(localStorage.getItem('selv.songView.anon')).songs;
    expect(Object.keys(kept)).toHaveLength(300);
    expect(kept.s399.transpose).toBe(2);
    expect(kept.s0).toBeUndefined();
  });

  test('the default speed and the diagrams setting apply to the next song opened', async () => {
    localStorage.setItem('tonalia.prefs', JSON.stringify({ defaultSpeed: 0.75, showDiagrams: false }));
    const st = await open(song('ds', ['C', 'G']));
    expect([st.clock.media.playbackRate, st.clock.media.preservesPitch]).toEqual([0.75, true]);
    expect(document.querySelector('[data-speed-pct="75"]').classList.contains('active')).toBe(true);
    expect(document.querySelectorAll('.pw-app svg.chord-diagram')).toHaveLength(0);
    localStorage.setItem('tonalia.prefs', JSON.stringify({ defaultSpeed: 3 }));
    const next = await open(song('ds2', ['C']));
    expect(next.clock.media.playbackRate).toBe(1);
    expect(document.querySelector('[data-cur-dg] svg')).not.toBe(null);
  });

  test.each([
    // instrument, capo, sounding chord, caption (shape, then what sounds)
    ['guitar', 3, 'F', 'D shape sounds F'],
    ['ukulele', 2, 'G', 'F shape sounds G'],
    ['guitar', 0, 'F', null],
    ['piano', 3, 'F', null],
  ])('%s with capo %i on %s is captioned %j and marked on the diagram', async (instrument, capo, chord, caption) => {
    await open(song('cp', [chord]));
    click(`[data-instr="${instrument}"]`);
    click(`[data-capo-pill="${capo}"]`);
    const shape = document.querySelector('[data-cur-dg] .dg-shape');
    expect(shape?.textContent ?? null).toBe(caption);
    expect(texts('[data-cur-name]')).toEqual([chord]);
    expect(!!document.querySelector('[data-cur-dg] svg .capo-mark')).toBe(caption != null);
    expect(!!document.querySelector('.pbc-dg svg .capo-mark')).toBe(caption != null);
  });

  test('the Sync button is lit while its row is open; the diagram opens large on a tap', async () => {
    await open(song('sy', ['C', 'G']));
    const sync = () => document.querySelector('[data-tgl-sync]');
    click('[data-tgl-sync]');
    expect(sync().classList.contains('active')).toBe(true);
    click('[data-tgl-sync]');
    expect(sync().classList.contains('active')).toBe(false);
    click('[data-cur-dg]');
    expect(document.querySelector('#modal-root .dg-large svg')).not.toBe(null);
  });

  test.each([
    ['/search/grace%20loop', '/search/grace%20loop', 'Search “grace loop”'],
    ['/', '/', 'Home'],
    ['/favorites', '/favorites', 'Favorites'],
    ['/artist/Maria%20Keys', '/artist/Maria%20Keys', 'Maria Keys'],
    [undefined, '/library', 'My Library'],
    ['//elsewhere.example/x', '/library', 'My Library'],
  ])('opened from %s, the way back leads to %s as "%s"', async (from, href, label) => {
    songs.set('w', song('w', ['C']));
    window.matchMedia = () => ({ matches: false });
    await Player.render(root(), 'w', { from });
    const crumb = document.querySelector('[data-crumb-from]');
    expect([crumb.getAttribute('href'), crumb.textContent]).toEqual([href, label]);
  });

  test('the narrow page holds every tool in its sheet, each one working', async () => {
    AppState.user = { id: 'adm', name: 'Adm', role: 'admin', favorites: [] };
    const st = await open(song('nt', ['C7', 'C7', 'F', 'G7', 'C']), false);
    const sheet = document.querySelector('[data-tools-sheet]');
    click('.mp-head [data-tools]');
    expect(sheet.hidden).toBe(false);
    const inSheet = (sel) => sheet.querySelector(sel).dispatchEvent(new MouseEvent('click', { bubbles: true }));
    inSheet('[data-simp]');
    expect(st.view.simplify).toBe(true);
    inSheet('[data-instr="ukulele"]');
    inSheet('[data-capo-pill="1"]');
    inSheet('[data-speed-pct="125"]');
    inSheet('[data-tgl-metro2]');
    inSheet('[data-tgl-scroll]');
    inSheet('[data-tr-step="-1"]');
    expect(st.view).toMatchObject({ instrument: 'ukulele', capo: 1, speed: 1.25, metronome: true, autoscroll: false, transpose: -1 });
    expect(texts('.mp-quick [data-tr-val]')).toEqual(['\u22121']);
    inSheet('[data-tgl-sync]');
    inSheet('[data-sync-tick="-200"]');
    expect(st.clock.lead).toBe(-0.2);
    inSheet('[data-tgl-loop]');
    expect([st.loopSelect, sheet.hidden]).toEqual([true, true]);
    click('.mp-head [data-tools]');
    inSheet('[data-edit]');
    expect([st.editMode, sheet.hidden]).toEqual([true, true]);
    expect(sheet.querySelector('[data-shift="-0.25"]')).not.toBe(null);
  });
});

describe('offline', () => {
  afterEach(() => vi.restoreAllMocks());

  test.each([
    [false, true],
    [true, false],
  ])('offline %s: a recording that fails replaces the chart with a failure: %s', async (offline, failureNotice) => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(!offline);
    const st = await open(song('off', ['C', 'G']));
    st.clock.media.listeners.error.forEach((f) => f());
    expect(document.querySelectorAll('.pw-cell')).toHaveLength(failureNotice ? 0 : 2);
    expect(texts('.cp-empty-title')).toEqual(failureNotice ? ['Audio unavailable'] : []);
    expect(texts('[data-page-notice]')).toEqual(failureNotice ? [] : ['The audio is not available offline — the chords are shown without it.']);
  });
});
