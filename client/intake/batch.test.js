import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';

// Stand-ins for the sound sharing, the video player and the analysis: each "video" plays
// until the test ends it, so the test decides when the song in progress is over.
const players = [];
const songs = [
  { id: 'a', title: 'First', youtubeId: 'v1', duration: 30 },
  { id: 'b', title: 'Second', youtubeId: 'v2', duration: 30 },
];
const stored = [];
let capture;

vi.mock('../frame/songs.js', () => ({ loadSongs: async () => songs }));
vi.mock('../player/media.js', () => ({
  loadYT: async () => ({
    Player: function Player(_mount, { videoId, events }) {
      const player = {
        videoId,
        state: -1,
        getCurrentTime: () => 1,
        getPlayerState: () => player.state,
        playVideo: () => {
          player.state = 1;
          events.onStateChange({ data: 1 });
        },
        end: () => {
          player.state = 0;
          events.onStateChange({ data: 0 });
        },
        destroy() {},
      };
      players.push(player);
      queueMicrotask(() => events.onReady());
      return player;
    },
  }),
}));
vi.mock('../player/tab-audio.js', () => ({
  tabCaptureSupported: async () => true,
  openTabAudio: async () => capture,
}));
vi.mock('../player/capture.js', () => ({
  analyzeRecording: async () => ({ key: 'C', bpm: 100, beats: [0.5], chords: ['C'], duration: 30 }),
  storeAnalysis: async (id) => stored.push(id),
}));

const { processPendingSongs } = await import('./batch.js');

function tabCapture() {
  return {
    hasAudio: true,
    closed: false,
    onEnded() {},
    close() {
      this.closed = true;
    },
    recorder: () => ({
      recording: false,
      chunkCount: 3,
      lag: { start: 0, stop: 0 },
      audio: () => new Float32Array(8),
      async start() {
        this.recording = true;
      },
      async stop() {
        this.recording = false;
      },
    }),
  };
}

const dialog = () => document.querySelector('.batch-dialog').parentElement;

beforeEach(() => {
  players.length = 0;
  stored.length = 0;
  capture = tabCapture();
  document.body.innerHTML = '<div id="modal-root"></div><div id="toast-root"></div>';
});
afterEach(() => {
  document.body.innerHTML = '';
});

describe('batch dialog', () => {
  it.each([
    ['its Close button', () => dialog().querySelector('[data-batch-close]').click()],
    ['a click beside it', () => dialog().click()],
  ])('closed by %s before starting, settles with nothing run', async (_how, closeIt) => {
    let result;
    processPendingSongs({ hostWindow: false }).then((r) => (result = r));
    await vi.waitFor(() => expect(document.querySelector('.batch-dialog')).not.toBeNull());
    closeIt();
    await vi.waitFor(() => expect(result).toBeNull());
    expect(players).toHaveLength(0);
  });

  it.each([
    ['its Close button', () => dialog().querySelector('[data-batch-close]').click()],
    ['a click beside it', () => dialog().click()],
  ])('closed by %s while running, stops after the song in progress', async (_how, closeIt) => {
    let settled = false;
    const done = processPendingSongs({ hostWindow: false }).then((r) => ((settled = true), r));
    await vi.waitFor(() => expect(document.querySelector('[data-batch-start]')).not.toBeNull());
    document.querySelector('[data-batch-start]').click();
    await vi.waitFor(() => expect(players.map((p) => p.state)).toEqual([1]));
    closeIt();
    players[0].end();
    // Either the batch ends, or (the fault) the next video starts.
    await vi.waitFor(() => expect(settled || players.length > 1).toBe(true));
    expect(players.map((p) => p.videoId)).toEqual(['v1']);
    expect(await done).toEqual({ processed: 1, total: 2 });
    expect(stored).toEqual(['a']);
    expect(capture.closed).toBe(true);
  });
});
