// Metronome clicks scheduled on the audio clock a little ahead of time. Fired from animation
// frames, a click would land on the first frame after its beat: on a loaded machine, or where
// the page is drawn in software, frames come 50–90 ms apart and so would the clicks' errors.
// Instead every frame schedules the beats of the next LOOKAHEAD_S of display time at the exact
// audio-clock moment the display reaches them, and checks that the clicks already scheduled
// still fit: a seek, a loop's return, a new lead or speed moves them, so they are cancelled
// and scheduled again.
import { isBarStart } from './timeline.js';

export const LOOKAHEAD_S = 0.3;
// A scheduled click further than this from where it now belongs is scheduled again.
export const TOLERANCE_S = 0.012;
// How long a sounded click is remembered, so that rescheduling never sounds a beat twice.
const REMEMBER_S = 0.25;

// The audio-clock time heard at the performance-clock time `nowMs`: the output timestamp maps
// one clock to the other at the speakers; without it, the context's clock less its latency.
// A click started at audio-clock time X is heard when this reaches X.
export function audioTimeAt(ctx, nowMs, latency = 0) {
  try {
    const ts = ctx.getOutputTimestamp?.();
    if (ts && ts.contextTime > 0 && Number.isFinite(ts.performanceTime) && ts.performanceTime > 0) {
      return ts.contextTime + (nowMs - ts.performanceTime) / 1000;
    }
  } catch {
    // Fall through to the context's own clock.
  }
  return ctx.currentTime - latency;
}

function firstAfter(beats, t) {
  let lo = 0;
  let hi = beats.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (beats[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function silence(entry) {
  try {
    entry.gain?.disconnect();
    entry.osc?.stop(0);
  } catch {
    // Already stopped.
  }
}

// The clicks scheduled so far for one open song, and how far ahead they reach.
export function createMetronome() {
  return { pending: new Map(), horizon: null, lastT: null };
}

// Cancels the clicks not yet started (all of them when the context is gone or stopped).
export function cancelClicks(m, renderedUpTo = -Infinity) {
  for (const [i, entry] of m.pending) {
    if (entry.at > renderedUpTo) {
      silence(entry);
      m.pending.delete(i);
    }
  }
  m.horizon = null;
}

// One step, from the frame update, for the chart `{ song, view }` (the view says whether the
// metronome is on and where a loop is). `T` is the display time computed at `nowMs`, `rate` the
// media's playback rate; `click` sounds one click (accent, audio-clock time) and returns its nodes.
export function scheduleClicks(m, chart, { T, nowMs, playing, ctx, latency = 0, rate = 1, click }) {
  const beats = chart.song?.beats ?? [];
  const { metronome, loop } = chart.view;
  if (!metronome || !playing || !ctx || ctx.state === 'closed' || !beats.length) {
    if (m.pending.size || m.horizon != null) cancelClicks(m);
    m.lastT = null;
    return;
  }
  if (ctx.state === 'suspended') return;
  rate = Number(rate) || 1;
  const heardNow = audioTimeAt(ctx, nowMs, latency);
  const rendered = ctx.currentTime;
  const when = (i) => heardNow + (beats[i] - T) / rate;

  // The display went back (a seek, a loop's return): what was scheduled past it is void.
  if (m.lastT != null && T < m.lastT - 0.03) cancelClicks(m, rendered);
  m.lastT = T;
  for (const [i, entry] of m.pending) {
    if (entry.at < heardNow - REMEMBER_S) m.pending.delete(i);
    else if (entry.at > rendered && Math.abs(when(i) - entry.at) > TOLERANCE_S) {
      cancelClicks(m, rendered);
      break;
    }
  }
  // Beats the display passed more than a moment ago are not clicked late (after a jump
  // forward, nor after a pause); one it has just reached still is.
  const from = Math.max(m.horizon ?? -Infinity, T - 0.03);
  const until = T + LOOKAHEAD_S * rate;
  const lastBeat = loop?.a != null && loop?.b != null ? loop.b : beats.length - 1;
  for (let i = firstAfter(beats, from); i <= lastBeat && beats[i] <= until; i++) {
    if (m.pending.has(i)) continue;
    // Never in the context's past: a click already due starts at once.
    const at = Math.max(when(i), rendered);
    const nodes = click(isBarStart(chart, i), at);
    if (nodes) m.pending.set(i, { ...nodes, at });
  }
  m.horizon = until;
}
