// The sound of our own page, recorded. A browser shares it through display capture (the user
// picks this tab and ticks its audio); the desktop window has no display capture, so the shell
// records the application's own output and hands the recording over through the host bridge.
// Both come out as one session with one recorder interface:
//
//   session = await openTabAudio()        // throws CaptureCancelled when the user refuses
//   session.hasAudio                       // false: the user shared no sound
//   session.onEnded(fn)                    // the user stopped sharing
//   rec = session.recorder(seconds)        // start(ms), stop() (awaitable), chunkCount, audio()
//   rec.lag                                // { start, stop }: ms the recording began or ended
//                                          // after start() or stop() was called
//   await rec.audio()                      // { mono, sampleRate }: the recording mixed to mono
//   session.close()                        // stops every captured track
import { decodeToMono } from '../intake/decode.js';
import { isDesktopHost } from '../desktop/host.js';
import { pcmWebmReader } from './webm-pcm.js';

const hostInvoke = (cmd, args, win) => win.__SELVARO_INTERNALS__.invoke(cmd, args);

export function CaptureCancelled(cause) {
  const err = new Error('Capture cancelled');
  err.name = 'CaptureCancelled';
  err.cause = cause;
  return err;
}

const AUDIO_CONSTRAINTS = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };

function displayCapture(win) {
  const devices = win.navigator?.mediaDevices;
  return typeof devices?.getDisplayMedia === 'function' ? devices : null;
}

function hostBridge(win) {
  return typeof win.__SELVARO_INTERNALS__?.invoke === 'function' && isDesktopHost(win);
}

// Whether this web view can record its own sound at all. The shell is asked, since a machine
// without a sound server cannot give it one.
export async function tabCaptureSupported(win = globalThis) {
  if (!hostBridge(win)) return !!displayCapture(win);
  try {
    return (await hostInvoke('capture.available', {}, win)) === true;
  } catch {
    return false;
  }
}

// Raw samples, where the recorder can write them: read chunk by chunk while the video plays.
const PCM_TYPE = 'audio/webm;codecs=pcm';

function browserRecorder(win, track, seconds) {
  const chunks = [];
  const pcm = win.MediaRecorder.isTypeSupported?.(PCM_TYPE) === true;
  const recorder = new win.MediaRecorder(new win.MediaStream([track]), pcm ? { mimeType: PCM_TYPE } : undefined);
  // Any chunk it cannot read sends the whole recording through the web view's decoder instead.
  let reader = pcm ? pcmWebmReader(seconds) : null;
  let reading = Promise.resolve();
  recorder.addEventListener('dataavailable', (e) => {
    if (!e.data || e.data.size === 0) return;
    chunks.push(e.data);
    const data = e.data;
    reading = reading.then(async () => {
      if (!reader) return;
      try {
        reader.push(new Uint8Array(await data.arrayBuffer()));
      } catch (err) {
        console.warn('Decoding the recording at the end:', err);
        reader = null;
      }
    });
  });
  const stopped = new Promise((resolve) => recorder.addEventListener('stop', resolve, { once: true }));
  return {
    start: (ms) => recorder.start(ms),
    async stop() {
      if (recorder.state !== 'inactive') recorder.stop();
      await stopped;
    },
    get recording() {
      return recorder.state !== 'inactive';
    },
    lag: { start: 0, stop: 0 },
    get chunkCount() {
      return chunks.length;
    },
    async audio() {
      await reading;
      if (reader?.length > 0) return { mono: reader.samples(), sampleRate: reader.sampleRate };
      return decodeToMono(new Blob(chunks, { type: chunks[0]?.type || recorder.mimeType || 'audio/webm' }));
    },
  };
}

async function openBrowserCapture(win) {
  let stream;
  try {
    stream = await displayCapture(win).getDisplayMedia({ video: true, audio: { ...AUDIO_CONSTRAINTS } });
  } catch (err) {
    throw CaptureCancelled(err);
  }
  const track = stream.getAudioTracks()[0] ?? null;
  return {
    hasAudio: !!track,
    onEnded(fn) {
      track?.addEventListener('ended', fn, { once: true });
    },
    recorder: (seconds) => browserRecorder(win, track, seconds),
    close() {
      for (const t of stream.getTracks()) t.stop();
    },
  };
}

// The recording leaves the shell in pieces of this many bytes (Base64 text), so no single
// bridge answer holds the page up.
const READ_BYTES = 256 * 1024;

function decodeBase64(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// The shell starts and stops recording somewhere between a request and its answer, which a busy
// machine can keep apart for a good part of a second: the midpoint is the best guess.
function hostRecorder(win) {
  const lag = { start: 0, stop: 0 };
  let startedAt = 0;
  let state = 'inactive';
  let parts = [];
  let chunkMs = 1000;
  let stopping = null;
  return {
    async start(ms) {
      chunkMs = ms || 1000;
      const asked = win.performance.now();
      await hostInvoke('capture.start', {}, win);
      startedAt = win.performance.now();
      lag.start = (startedAt - asked) / 2;
      state = 'recording';
    },
    stop() {
      if (stopping) return stopping;
      if (state !== 'recording') return Promise.resolve();
      state = 'stopping';
      stopping = (async () => {
        const asked = win.performance.now();
        const { bytes } = await hostInvoke('capture.stop', {}, win);
        lag.stop = (win.performance.now() - asked) / 2;
        parts = [];
        for (let offset = 0; offset < bytes; offset += READ_BYTES) {
          const piece = await hostInvoke('capture.read', { offset: String(offset), length: String(READ_BYTES) }, win);
          parts.push(decodeBase64(piece));
        }
        state = 'inactive';
      })();
      return stopping;
    },
    get recording() {
      return state === 'recording';
    },
    lag,
    // Chunks as a media recorder would have delivered them by now.
    get chunkCount() {
      return startedAt ? Math.floor((win.performance.now() - startedAt) / chunkMs) : 0;
    },
    audio: () => decodeToMono(new Blob(parts, { type: 'audio/wav' })),
  };
}

async function openHostCapture(win) {
  try {
    await hostInvoke('capture.open', {}, win);
  } catch (err) {
    throw CaptureCancelled(err);
  }
  return {
    hasAudio: true,
    onEnded() {
      // The shell's recording has no share the user could stop.
    },
    recorder: () => hostRecorder(win),
    close() {
      hostInvoke('capture.close', {}, win).catch(() => {});
    },
  };
}

// Inside the desktop window the shell records, even where the web view would offer display
// capture: it records the window's own output without asking the user to pick anything.
export function openTabAudio(win = globalThis) {
  return hostBridge(win) ? openHostCapture(win) : openBrowserCapture(win);
}
