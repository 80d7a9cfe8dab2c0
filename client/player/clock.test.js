import { afterEach, describe, expect, test, vi } from 'vitest';
import { beatSeekPosition, createClock, displayTime, loopEnd, mediaClock, outputLatency, readSyncOffsetMs } from './clock.js';
import { audioAddress, createVideoMedia, createYTLoader, videoErrorMessage } from './media.js';
import { setLang } from '../frame/lang.js';

afterEach(() => {
  vi.useRealTimers();
  setLang('en');
});

function clockState(media, { lead = 0, context = null } = {}) {
  return { ...createClock({ media, lead }), context };
}

describe('mediaClock', () => {
  test('anchors on the raw position while paused or seeking', () => {
    const media = { currentTime: 3, paused: true, playbackRate: 1 };
    const s = clockState(media);
    expect(mediaClock(s, 10)).toBe(3);
    media.paused = false;
    media.seeking = true;
    media.currentTime = 7;
    expect(mediaClock(s, 11)).toBe(7);
    // Anchored there: playing on extrapolates from 7 at 11.
    media.seeking = false;
    expect(mediaClock(s, 11.5)).toBeCloseTo(7.5, 9);
  });

  test('extrapolates between readings, works off small errors at 15 % and takes jumps over 0.25 s at once', () => {
    const media = { currentTime: 0, paused: true, playbackRate: 1 };
    const s = clockState(media);
    mediaClock(s, 100);
    media.paused = false;
    // No fresh reading: pure extrapolation.
    expect(mediaClock(s, 100.5)).toBeCloseTo(0.5, 9);
    // Fresh reading 0.1 s behind the extrapolation: moves 15 % of the way.
    media.currentTime = 0.9;
    expect(mediaClock(s, 101)).toBeCloseTo(1 + 0.15 * (0.9 - 1), 9);
    // A reading 0.3 s away is a jump.
    media.currentTime = 1.285 + 0.3;
    expect(mediaClock(s, 101.3)).toBeCloseTo(1.585, 9);
    // Exactly at the edge is still smoothed.
    const e = mediaClock(s, 101.4);
    media.currentTime = e + 0.25;
    expect(mediaClock(s, 101.4)).toBeCloseTo(e + 0.15 * 0.25, 9);
  });

  test('extrapolates at the playback rate', () => {
    const media = { currentTime: 2, paused: true, playbackRate: 0.5 };
    const s = clockState(media);
    mediaClock(s, 0);
    media.paused = false;
    expect(mediaClock(s, 2)).toBeCloseTo(3, 9);
  });
});

describe('display time, latency and lead', () => {
  test('the lead shows chords earlier, the output latency later', () => {
    const media = { currentTime: 10, paused: true };
    expect(displayTime(clockState(media, { lead: 0.2 }), 0)).toBeCloseTo(10.2, 9);
    const actx = { outputLatency: 0.05, baseLatency: 0.01 };
    expect(displayTime(clockState(media, { lead: 0.2, context: actx }), 0)).toBeCloseTo(10.15, 9);
  });

  test("the transposing worklet's delay is taken off in playback seconds, and a seek lands after it", () => {
    // At 0.5× the media moves half a second for each second the worklet holds the sound.
    const media = { currentTime: 10, paused: true, playbackRate: 0.5 };
    const clock = { ...clockState(media, { context: { outputLatency: 0.02 } }), shiftDelay: 0.06 };
    expect(displayTime(clock, 0)).toBeCloseTo(10 - 0.02 - 0.03, 9);
    const beats = [0, 0.5, 1, 1.5];
    expect(beatSeekPosition(clock, beats, 2)).toBeCloseTo(1 + 0.005 + 0.02 + 0.03, 9);
  });

  test.each([
    [{ outputLatency: 0.04 }, 0.04],
    [{ outputLatency: 0, baseLatency: 0.01 }, 0.01],
    [{ outputLatency: 1.5, baseLatency: 2 }, 0],
    [{ outputLatency: -1 }, 0],
    [null, 0],
  ])('latency of %o is %f', (actx, want) => {
    expect(outputLatency({ context: actx })).toBe(want);
  });

  test('a context whose latency cannot be read counts as none', () => {
    const actx = Object.defineProperty({}, 'outputLatency', { get: () => { throw new Error('closed'); } });
    expect(outputLatency({ context: actx })).toBe(0);
  });

  test.each([
    [null, 0],
    ['', 0],
    ['abc', 0],
    ['200', 200],
    ['-35', -35],
  ])('stored lead %s reads as %i ms', (text, ms) => {
    expect(readSyncOffsetMs(text)).toBe(ms);
  });

  test('a loop ends at the start of the beat after its last beat, or at the end of the media', () => {
    const song = { beats: Array.from({ length: 20 }, (_, i) => i * 0.5) };
    expect(loopEnd(song.beats, { a: 8, b: 15 }, 99)).toBe(8);
    expect(loopEnd(song.beats, { a: 8, b: 19 }, 99)).toBe(99);
  });
});

// A stand-in for the iframe player: position and state set by the test.
function fakeYT() {
  const calls = [];
  let player = null;
  const YT = {
    PlayerState: { ENDED: 0, PLAYING: 1, PAUSED: 2, BUFFERING: 3 },
    Player: function Player(el, opts) {
      player = {
        el,
        opts,
        time: 0,
        state: -1,
        duration: 0,
        getCurrentTime: () => player.time,
        getPlayerState: () => player.state,
        getDuration: () => player.duration,
        seekTo: (t) => calls.push(['seekTo', t]),
        playVideo: () => calls.push(['playVideo']),
        pauseVideo: () => calls.push(['pauseVideo']),
        setPlaybackRate: (r) => calls.push(['setPlaybackRate', r]),
        setVolume: (v) => calls.push(['setVolume', v]),
        destroy: () => calls.push(['destroy']),
      };
      return player;
    },
  };
  return { YT, calls, get player() { return player; } };
}

describe('VideoMedia', () => {
  function make(song = { youtubeId: 'abc', duration: 200 }) {
    const fake = fakeYT();
    let now = 1000;
    const host = document.createElement('div');
    const onError = vi.fn();
    const { media, ready } = createVideoMedia(fake.YT, host, song, { onError, now: () => now, origin: 'http://x' });
    return { fake, media, ready, onError, host, tick: (ms) => (now += ms), get now() { return now; } };
  }

  test('creates the player with the song and the documented parameters', async () => {
    const v = make();
    expect(v.fake.player.opts.videoId).toBe('abc');
    expect(v.fake.player.opts.playerVars).toEqual({ playsinline: 1, rel: 0, modestbranding: 1, origin: 'http://x' });
    expect(v.host.children).toHaveLength(1);
    v.fake.player.opts.events.onReady();
    await v.ready;
    expect(v.media._yt).toBe(v.fake.player);
    expect(v.media.duration).toBe(200);
    v.fake.player.duration = 180;
    expect(v.media.duration).toBe(180);
  });

  test('a player reporting in coarse steps moves smoothly, never more than 0.3 s past its last sample', () => {
    const v = make();
    const p = v.fake.player;
    p.time = 10;
    p.state = 1;
    p.opts.events.onStateChange({ data: 1 });
    v.tick(100);
    expect(v.media.currentTime).toBeCloseTo(10.1, 6);
    v.tick(150);
    expect(v.media.currentTime).toBeCloseTo(10.25, 6);
    v.tick(40);
    expect(v.media.currentTime).toBeCloseTo(10.29, 6);
    // The sample is renewed only when it is over 300 ms old; then the cap holds from there.
    v.tick(40);
    expect(v.media.currentTime).toBe(10);
    p.time = 10.3;
    v.tick(200);
    expect(v.media.currentTime).toBeCloseTo(10.3, 6);
    v.tick(1000);
    expect(v.media.currentTime).toBe(10.3);
  });

  test('answers the player time while not playing, and follows the rate', () => {
    const v = make();
    const p = v.fake.player;
    p.time = 5;
    expect(v.media.currentTime).toBe(5);
    v.media.playbackRate = 2;
    expect(v.fake.calls).toContainEqual(['setPlaybackRate', 2]);
    p.state = 1;
    p.opts.events.onStateChange({ data: 1 });
    v.tick(100);
    expect(v.media.currentTime).toBeCloseTo(5.2, 6);
  });

  test('members map onto the player and every failing call is harmless', () => {
    const v = make();
    const p = v.fake.player;
    v.media.volume = 0.337;
    v.media.currentTime = -4;
    expect(v.fake.calls).toEqual([['setVolume', 34], ['seekTo', 0]]);
    expect(v.media.paused).toBe(true);
    p.state = 3;
    expect(v.media.paused).toBe(false);
    p.state = 0;
    expect(v.media.ended).toBe(true);
    p.getPlayerState = () => {
      throw new Error('gone');
    };
    p.getCurrentTime = p.getPlayerState;
    expect(v.media.paused).toBe(true);
    expect(v.media.currentTime).toBe(0);
    v.media.src = '';
    expect(v.media.preservesPitch).toBe(true);
  });

  test('repeats at the ended state only when loop is set', () => {
    const v = make();
    const ended = () => v.fake.player.opts.events.onStateChange({ data: 0 });
    ended();
    expect(v.fake.calls).toEqual([]);
    v.media.loop = true;
    ended();
    expect(v.fake.calls).toEqual([['seekTo', 0], ['playVideo']]);
  });

  test('an error reports its code and finishes creation; creation also finishes after 6 s', async () => {
    const v = make();
    v.fake.player.opts.events.onError({ data: 150 });
    expect(v.onError).toHaveBeenCalledWith(150);
    await v.ready;
    vi.useFakeTimers();
    const w = make();
    let finished = false;
    w.ready.then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(5999);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(finished).toBe(true);
  });

  test.each([
    [2, 'Video not found', 'Vidéo introuvable'],
    [5, 'HTML5 player error', 'Erreur du lecteur HTML5'],
    [100, 'Video deleted or private', 'Vidéo supprimée ou privée'],
    [101, 'Embedding disabled by the uploader', 'Intégration désactivée par l’auteur'],
    [150, 'Embedding disabled by the uploader', 'Intégration désactivée par l’auteur'],
    [7, 'Video unavailable', 'Vidéo indisponible'],
  ])('error %i reads "%s"', (code, en, fr) => {
    expect(videoErrorMessage(code)).toBe(en);
    setLang('fr');
    expect(videoErrorMessage(code)).toBe(fr);
  });
});

describe('loadYT', () => {
  function fakeWindow() {
    const scripts = [];
    const win = {
      document: {
        createElement: () => ({}),
        head: { appendChild: (s) => scripts.push(s) },
      },
    };
    return { win, scripts };
  }

  test('one load is shared, the earlier ready callback still runs, and a loaded namespace answers at once', async () => {
    const { win, scripts } = fakeWindow();
    const before = vi.fn();
    win.onYouTubeIframeAPIReady = before;
    const loadYT = createYTLoader({ win, src: 'http://127.0.0.1/yt.js' });
    const a = loadYT();
    const b = loadYT();
    expect(a).toBe(b);
    expect(scripts).toHaveLength(1);
    expect(scripts[0].src).toBe('http://127.0.0.1/yt.js');
    win.YT = { Player: function Player() {} };
    win.onYouTubeIframeAPIReady();
    await expect(a).resolves.toBe(win.YT);
    expect(before).toHaveBeenCalledOnce();
    await expect(loadYT()).resolves.toBe(win.YT);
    expect(scripts).toHaveLength(1);
  });

  test.each([
    ['script error', (w, s) => s[0].onerror(), 'Failed to load the YouTube player.'],
    ['no constructor', (w) => w.onYouTubeIframeAPIReady(), 'YouTube API loaded but unavailable.'],
  ])('%s rejects and is forgotten', async (_name, act, message) => {
    const { win, scripts } = fakeWindow();
    const loadYT = createYTLoader({ win, src: 'x' });
    const p = loadYT();
    act(win, scripts);
    await expect(p).rejects.toThrow(message);
    loadYT().catch(() => {});
    expect(scripts).toHaveLength(2);
  });

  test('times out after 10 s', async () => {
    vi.useFakeTimers();
    const { win, scripts } = fakeWindow();
    const loadYT = createYTLoader({ win, src: 'x' });
    const p = loadYT();
    const seen = expect(p).rejects.toThrow('YouTube failed to load — check your connection or any blocker.');
    await vi.advanceTimersByTimeAsync(10_000);
    await seen;
    loadYT().catch(() => {});
    expect(scripts).toHaveLength(2);
  });
});

test('recordings come from the service base when the page is served by the host', () => {
  expect(audioAddress('/audio/a.wav', true, 'http://127.0.0.1:3000')).toBe('http://127.0.0.1:3000/audio/a.wav');
  expect(audioAddress('/audio/a.wav', false, 'http://127.0.0.1:3000')).toBe('/audio/a.wav');
  expect(audioAddress('https://cdn.example/a.mp3', true, 'http://127.0.0.1:3000')).toBe('https://cdn.example/a.mp3');
});
