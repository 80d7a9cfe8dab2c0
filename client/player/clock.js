// The playback clock. Media elements and the video player report their position in coarse,
// irregular steps; the displays need a position that advances smoothly every frame and still
// lands where the media is. The clock extrapolates from its last estimate and works off the
// difference to each fresh reading gradually, or jumps when the difference is too large to be
// jitter (a seek the media did not announce, a stall).
export const JUMP_S = 0.25;
export const CATCH_UP = 0.15;

const monotonicSeconds = () => performance.now() / 1000;

export function mediaClock(state, now = monotonicSeconds()) {
  const media = state.audio;
  const p = Number(media?.currentTime) || 0;
  const rate = Number(media?.playbackRate) || Number(state.speed) || 1;
  if (!media || media.paused || media.seeking || state._clkWall == null || state._clkMedia == null) {
    state._clkMedia = p;
    state._clkWall = now;
    state._clkLastCT = p;
    return p;
  }
  let e = state._clkMedia + (now - state._clkWall) * rate;
  if (p !== state._clkLastCT) {
    state._clkLastCT = p;
    const d = p - e;
    e = Math.abs(d) > JUMP_S ? p : e + CATCH_UP * d;
    state._clkMedia = e;
    state._clkWall = now;
  }
  return e;
}

// The media is not routed through the audio context; the context's latency stands in for the
// latency of the output path the media plays through.
export function outputLatency(state) {
  try {
    const ctx = state.actx;
    if (!ctx) return 0;
    for (const v of [ctx.outputLatency, ctx.baseLatency]) {
      if (typeof v === 'number' && v > 0 && v < 1) return v;
    }
  } catch {
    // A context that cannot answer counts as no latency.
  }
  return 0;
}

export function displayTime(state, now) {
  return mediaClock(state, now) + (state.syncOffset || 0) - outputLatency(state);
}

// How far inside the target beat a seek aims: enough to survive a media element that rounds the
// position it reports to the millisecond, never more than half the beat.
const SEEK_INSIDE_S = 0.005;

// The media position at which the display time falls inside beat i. The displays show the
// position plus the lead minus the output latency, so the seek undoes both; a position before 0
// is not reachable and becomes 0.
export function beatSeekPosition(state, i) {
  const beats = state.song?.beats ?? [];
  const t = beats[i];
  if (typeof t !== 'number') return 0;
  const next = beats[i + 1];
  const inside = typeof next === 'number' && next > t ? Math.min(SEEK_INSIDE_S, (next - t) / 2) : SEEK_INSIDE_S;
  return Math.max(0, t + inside - (state.syncOffset || 0) + outputLatency(state));
}

// The lead stored as a whole number of milliseconds; anything unreadable counts as none.
export function readSyncOffsetMs(text) {
  if (text == null || String(text).trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? Math.round(n) : 0;
}

// Where a loop region ends: the start of the beat after its last beat, or the end of the media.
export function loopEnd(state, length) {
  const beats = state.song?.beats ?? [];
  const next = beats[state.loop.b + 1];
  return typeof next === 'number' ? next : length;
}
