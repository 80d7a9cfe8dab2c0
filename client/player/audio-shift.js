// The recording heard in the key and at the speed the listener chose. While both are as recorded
// the audio element plays as it always has. Otherwise its sound runs through the audio worklet
// of shift-worklet.js, which transposes it with the engine's own processor: the element plays at
// the chosen speed without keeping its pitch, and the worklet takes the speed's pitch change back
// out together with the transposition. Once routed, the element stays routed (a media element
// cannot leave an audio graph); the worklet then passes the sound through unchanged.
import workletUrl from './shift-worklet.js?url';
import wasmUrl from '../../engine/js/shift.wasm?url';
import { audioContext } from './clock.js';

export const MAX_TRANSPOSE = 12;
const READY_TIMEOUT_MS = 10_000;

// What the processor must do for a view: its pitch scale, and whether anything is needed.
// `transposeAudio` off keeps the recording's key; the speed is always the processor's.
export function shiftSetting({ transpose = 0, speed = 1 }, transposeAudio = true) {
  const semitones = transposeAudio ? Math.max(-MAX_TRANSPOSE, Math.min(MAX_TRANSPOSE, Math.round(Number(transpose) || 0))) : 0;
  const rate = Number(speed) > 0 ? Number(speed) : 1;
  return { active: semitones !== 0 || rate !== 1, scale: 2 ** (semitones / 12) / rate, semitones, rate };
}

let bytesPromise = null;
function processorBytes(fetchFn = globalThis.fetch) {
  if (!bytesPromise) {
    bytesPromise = (async () => {
      const response = await fetchFn(wasmUrl);
      if (!response.ok) throw new Error(`the pitch processor could not be loaded (${response.status})`);
      return response.arrayBuffer();
    })();
    bytesPromise.catch(() => {
      bytesPromise = null;
    });
  }
  return bytesPromise;
}

// One per opened audio song. `onLatency` hears the delay of what is heard (seconds of playback),
// `onError` a reason when the worklet cannot run (the element then goes on playing by itself).
export function createAudioShift(clock, { onLatency = () => {}, onError = () => {} } = {}) {
  let node = null;
  let source = null;
  let starting = null;
  let failed = false;
  let wanted = { active: false, scale: 1 };

  async function start() {
    const ctx = audioContext(clock);
    const media = clock.media;
    if (!ctx?.audioWorklet || typeof AudioWorkletNode !== 'function') {
      throw new Error('this browser has no audio worklets');
    }
    await ctx.audioWorklet.addModule(workletUrl);
    const bytes = await processorBytes();
    const n = new AudioWorkletNode(ctx, 'selvaro-shift', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { bytes },
    });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the pitch processor did not start')), READY_TIMEOUT_MS);
      n.port.onmessage = (e) => {
        const m = e.data ?? {};
        if (m.error) {
          clearTimeout(timer);
          reject(new Error(m.error));
        } else if (m.ready) {
          clearTimeout(timer);
          resolve();
        }
      };
    });
    n.port.onmessage = (e) => {
      const m = e.data ?? {};
      if (typeof m.latency === 'number') onLatency(m.latency);
      if (m.error) onError(new Error(m.error));
    };
    // Routed last: until here the element still plays by itself, so a failure above costs
    // nothing but the transposition.
    source = ctx.createMediaElementSource(media);
    source.connect(n);
    n.connect(ctx.destination);
    node = n;
  }

  function send() {
    const media = clock.media;
    if (media && 'preservesPitch' in media) media.preservesPitch = !wanted.active;
    node.port.postMessage({ scale: wanted.scale, active: wanted.active });
  }

  return {
    get routed() {
      return !!node;
    },
    get failed() {
      return failed;
    },
    // Applies a setting; resolves once it is heard (or when it cannot be).
    async apply(setting) {
      wanted = setting;
      if (node) return send();
      if (!setting.active || failed || !clock.media) return;
      try {
        starting ??= start();
        await starting;
        send();
      } catch (err) {
        failed = true;
        starting = null;
        onError(err);
      }
    },
    close() {
      try {
        source?.disconnect();
        node?.disconnect();
        node?.port.close();
      } catch {
        // Already gone with its context.
      }
      node = null;
      source = null;
    },
  };
}
