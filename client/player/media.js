// What the player plays: the song's audio file through an audio element, or its online video
// through the video service's iframe player, wrapped so that it reads like an audio element.
import { byLang } from '../frame/lang.js';
import { REMOTE_SERVICE_BASE, servedByHost } from '../desktop/host.js';

// The iframe player script's address is a build setting; the default is the service's own.
export const YT_SCRIPT_URL = String(import.meta.env?.VITE_YOUTUBE_API ?? 'https://www.youtube.com/iframe_api');
export const YT_LOAD_TIMEOUT_MS = 10_000;
export const YT_CREATE_TIMEOUT_MS = 6_000;

// One load of the player interface is shared by every caller (the song page and batch
// processing). A failed or timed-out load is forgotten, so the next call tries again.
export function createYTLoader({ win = globalThis, src = YT_SCRIPT_URL, timeoutMs = YT_LOAD_TIMEOUT_MS } = {}) {
  let pending = null;
  return function loadYT() {
    const ready = win.YT;
    if (ready && typeof ready.Player === 'function') return Promise.resolve(ready);
    if (pending) return pending;
    pending = new Promise((resolve, reject) => {
      const previous = win.onYouTubeIframeAPIReady;
      const fail = (message) => {
        clearTimeout(timer);
        pending = null;
        reject(new Error(message));
      };
      const timer = setTimeout(() => fail('YouTube failed to load — check your connection or any blocker.'), timeoutMs);
      win.onYouTubeIframeAPIReady = () => {
        clearTimeout(timer);
        try {
          if (typeof previous === 'function') previous();
        } catch (err) {
          console.error(err);
        }
        if (win.YT && typeof win.YT.Player === 'function') resolve(win.YT);
        else fail('YouTube API loaded but unavailable.');
      };
      const doc = win.document;
      const script = doc.createElement('script');
      script.src = src;
      script.async = true;
      script.onerror = () => fail('Failed to load the YouTube player.');
      doc.head.appendChild(script);
    });
    return pending;
  };
}

export const loadYT = createYTLoader();

const VIDEO_ERRORS = {
  2: ['Video not found', 'Vidéo introuvable'],
  5: ['HTML5 player error', 'Erreur du lecteur HTML5'],
  100: ['Video deleted or private', 'Vidéo supprimée ou privée'],
  101: ['Embedding disabled by the uploader', 'Intégration désactivée par l’auteur'],
  150: ['Embedding disabled by the uploader', 'Intégration désactivée par l’auteur'],
};

export function videoErrorMessage(code) {
  const [en, fr] = VIDEO_ERRORS[code] ?? ['Video unavailable', 'Vidéo indisponible'];
  return byLang(en, fr);
}

const PLAYING = 1;
const BUFFERING = 3;
const ENDED = 0;

// The video player made to look like an audio element. Its position is sampled on its own
// events and whenever it moves; between samples it is extrapolated, but never more than 0.3 s
// past the last sample, so a stalled player cannot run the chords away from the picture.
export function createVideoMedia(YT, host, song, { onError = () => {}, now = () => performance.now(), origin } = {}) {
  const settings = { rate: 1, loop: false, vol: 1 };
  let sample = { t: 0, wall: now(), playing: false };
  let yt = null;
  const guard = (fn, fallback) => {
    try {
      return fn();
    } catch {
      return fallback;
    }
  };
  const position = () => guard(() => Number(yt.getCurrentTime()) || 0, 0);
  const takeSample = () => {
    sample = { t: position(), wall: now(), playing: sample.playing };
  };
  const state = () => guard(() => yt.getPlayerState(), -1);

  let finish;
  const ready = new Promise((resolve) => {
    finish = resolve;
  });
  const timer = setTimeout(() => finish(), YT_CREATE_TIMEOUT_MS);
  const done = () => {
    clearTimeout(timer);
    finish();
  };

  const media = {
    get currentTime() {
      const q = position();
      const t = now();
      if (Math.abs(q - sample.t) > 0.025 || t - sample.wall > 300) sample = { t: q, wall: t, playing: sample.playing };
      if (!sample.playing) return q;
      return Math.min(sample.t + ((t - sample.wall) / 1000) * settings.rate, sample.t + 0.3);
    },
    set currentTime(v) {
      guard(() => yt.seekTo(Math.max(0, Number(v) || 0), true));
      takeSample();
    },
    get duration() {
      const d = guard(() => Number(yt.getDuration()) || 0, 0);
      return d || Number(song?.duration) || 0;
    },
    get paused() {
      const s = state();
      return !(s === PLAYING || s === BUFFERING);
    },
    get ended() {
      return state() === ENDED;
    },
    play() {
      guard(() => yt.playVideo());
      return Promise.resolve();
    },
    pause() {
      guard(() => yt.pauseVideo());
    },
    get playbackRate() {
      return settings.rate;
    },
    set playbackRate(v) {
      settings.rate = Number(v) || 1;
      guard(() => yt.setPlaybackRate(settings.rate));
      takeSample();
    },
    get loop() {
      return settings.loop;
    },
    set loop(v) {
      settings.loop = !!v;
    },
    get volume() {
      return settings.vol;
    },
    set volume(v) {
      settings.vol = Math.max(0, Math.min(1, Number(v) || 0));
      guard(() => yt.setVolume(Math.round(settings.vol * 100)));
    },
    set src(_v) {
      // The video player has no source to clear; it is destroyed instead.
    },
    get src() {
      return '';
    },
    preservesPitch: true,
    get _yt() {
      return yt;
    },
    addEventListener(type, fn) {
      (listeners[type] ??= new Set()).add(fn);
    },
    removeEventListener(type, fn) {
      listeners[type]?.delete(fn);
    },
  };
  const listeners = {};
  const emit = (type) => {
    for (const fn of listeners[type] ?? []) guard(() => fn({ type }));
  };

  const mount = host.ownerDocument.createElement('div');
  host.appendChild(mount);
  try {
    yt = new YT.Player(mount, {
      videoId: song.youtubeId,
      width: '100%',
      height: '100%',
      playerVars: { playsinline: 1, rel: 0, modestbranding: 1, origin: origin ?? globalThis.location?.origin },
      events: {
        onReady: () => {
          takeSample();
          done();
        },
        onStateChange: (e) => {
          takeSample();
          const s = e?.data;
          const wasPlaying = sample.playing;
          sample.playing = s === PLAYING || s === BUFFERING;
          if (sample.playing && !wasPlaying) emit('play');
          // The picture and its sound are running (not buffering): what a capture times from.
          if (s === PLAYING) emit('playing');
          if (!sample.playing && wasPlaying) emit('pause');
          if (s === ENDED && settings.loop) {
            guard(() => yt.seekTo(0, true));
            guard(() => yt.playVideo());
          } else if (s === ENDED) {
            emit('ended');
          }
        },
        onError: (e) => {
          onError(e?.data);
          done();
        },
      },
    });
  } catch (err) {
    done();
    throw err;
  }
  return { media, ready };
}

// Recordings are served by the song service. A page loaded from the host's embedded files has
// another origin, so a service path must be given the service's address there, as requests are.
export function audioAddress(url, hosted = servedByHost, base = REMOTE_SERVICE_BASE) {
  const text = String(url ?? '');
  return hosted && text.startsWith('/') && !text.startsWith('//') ? base + text : text;
}

export function createAudioMedia(song, doc = globalThis.document) {
  const audio = doc.createElement('audio');
  audio.preload = 'auto';
  if ('preservesPitch' in audio) audio.preservesPitch = true;
  const address = audioAddress(song.audioUrl);
  // From another origin (the host's embedded page), the recording is asked for in CORS mode, which
  // the song service grants to that page: an audio graph hears only silence from media it may
  // not read, and the transposing worklet is such a graph.
  if (address !== String(song.audioUrl ?? '')) audio.crossOrigin = 'anonymous';
  audio.src = address;
  return audio;
}
