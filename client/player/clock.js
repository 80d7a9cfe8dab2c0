// The playback clock. Media elements and the video player report their position in coarse,
// irregular steps; the displays need a position that advances smoothly every frame and still
// lands where the media is. The clock extrapolates from its last estimate and works off the
// difference to each fresh reading gradually, or jumps when the difference is too large to be
// jitter (a seek the media did not announce, a stall).
export const JUMP_S = 0.25;
export const CATCH_UP = 0.15;

const monotonicSeconds = () => performance.now() / 1000;

// The clock of one open song: what plays (`media`, an audio element or the video player made to
// look like one), the audio context that times clicks and reports the output latency (made on
// first need), and the lead, in seconds, by which the listener wants chords shown early. The
// smoothing of the media's readings is the clock's own business and lives here, out of sight.
export function createClock({ media = null, lead = 0 } = {}) {
  // `shiftDelay`: seconds by which the transposing worklet delays the sound (0 when it does not).
  return { media, context: null, lead, shiftDelay: 0 };
}

const readings = new WeakMap();

export function mediaClock(clock, now = monotonicSeconds()) {
  const media = clock.media;
  const p = Number(media?.currentTime) || 0;
  const rate = Number(media?.playbackRate) || 1;
  const r = readings.get(clock);
  if (!media || media.paused || media.seeking || !r) {
    readings.set(clock, { media: p, wall: now, last: p });
    return p;
  }
  let e = r.media + (now - r.wall) * rate;
  if (p !== r.last) {
    r.last = p;
    const d = p - e;
    e = Math.abs(d) > JUMP_S ? p : e + CATCH_UP * d;
    r.media = e;
    r.wall = now;
  }
  return e;
}

// The clock's audio context, made on first need; null where none can be made.
export function audioContext(clock) {
  if (clock.context) return clock.context;
  try {
    const Ctx = globalThis.AudioContext ?? globalThis.webkitAudioContext;
    if (Ctx) clock.context = new Ctx();
  } catch {
    clock.context = null;
  }
  return clock.context;
}

// The context's latency is that of the output path: the media's own when the transposing
// worklet carries it through the context, and the best estimate of it when the media plays by
// itself.
export function outputLatency(clock) {
  try {
    const ctx = clock.context;
    if (!ctx) return 0;
    for (const v of [ctx.outputLatency, ctx.baseLatency]) {
      if (typeof v === 'number' && v > 0 && v < 1) return v;
    }
  } catch {
    // A context that cannot answer counts as no latency.
  }
  return 0;
}

// The worklet's delay in playback seconds: the media advances `playbackRate` seconds for each
// second the worklet holds its sound.
export function processingDelay(clock) {
  const d = Number(clock.shiftDelay) || 0;
  return d > 0 ? d * (Number(clock.media?.playbackRate) || 1) : 0;
}

export function displayTime(clock, now) {
  return mediaClock(clock, now) + (clock.lead || 0) - outputLatency(clock) - processingDelay(clock);
}

// How far inside the target beat a seek aims: enough to survive a media element that rounds the
// position it reports to the millisecond, never more than half the beat.
const SEEK_INSIDE_S = 0.005;

// The media position at which the display time falls inside beat i. The displays show the
// position plus the lead minus the output latency and the worklet's delay, so the seek undoes
// them; a position before 0
// is not reachable and becomes 0.
export function beatSeekPosition(clock, beats, i) {
  const t = beats?.[i];
  if (typeof t !== 'number') return 0;
  const next = beats[i + 1];
  const inside = typeof next === 'number' && next > t ? Math.min(SEEK_INSIDE_S, (next - t) / 2) : SEEK_INSIDE_S;
  return Math.max(0, t + inside - (clock.lead || 0) + outputLatency(clock) + processingDelay(clock));
}

// The lead stored as a whole number of milliseconds; anything unreadable counts as none.
export function readSyncOffsetMs(text) {
  if (text == null || String(text).trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? Math.round(n) : 0;
}

// Where a loop region ends: the start of the beat after its last beat, or the end of the media.
export function loopEnd(beats, loop, length) {
  const next = beats?.[loop.b + 1];
  return typeof next === 'number' ? next : length;
}
