// Placing a recording of a video on the video's own time line. The recorder starts before the
// video does, so every beat found in the recording lies one lead-in late; `captureOffset`
// estimates that lead-in from three clues: when the video was seen to start, where it ended
// against the recording's end, and the first sound heard. Pure, so the song page and batch
// processing share it and tests can feed it made-up recordings.
export const CAPTURE_MAX_S = 480;
const SOUND_LEVEL = 0.004;

const roundMs = (t) => Math.round(t * 1000) / 1000;

// Start of the first 10 ms window whose mean absolute level exceeds the silence threshold;
// 0 when the whole recording is silent.
export function firstSoundTime(samples, sampleRate) {
  const w = Math.max(1, Math.round(0.01 * sampleRate));
  for (let start = 0; start + w < samples.length; start += w) {
    let sum = 0;
    for (let i = start; i < start + w; i++) sum += Math.abs(samples[i]);
    if (sum / w > SOUND_LEVEL) return start / sampleRate;
  }
  return 0;
}

export function captureOffset(samples, sampleRate, recordingDuration, videoEnd, anchor) {
  const a = Number(anchor) || 0;
  const end = Number(videoEnd) || 0;
  let lead = a;
  if (end > 1 && recordingDuration > end / 2) {
    const e = recordingDuration - end;
    if (e >= -0.2 && (!a || Math.abs(e - a) < 1.5)) lead = a ? Math.max(0, 0.35 * a + 0.65 * e) : Math.max(0, e);
  }
  const s = firstSoundTime(samples, sampleRate);
  if (s - lead < -0.05) lead = s;
  return Math.max(0, roundMs(lead));
}

// The recording limit: the video's length, else the song's, never more than eight minutes.
export function captureLimit(...lengths) {
  const known = lengths.map(Number).find((v) => Number.isFinite(v) && v > 0);
  return Math.min(known ?? CAPTURE_MAX_S, CAPTURE_MAX_S);
}

// What is stored for a capture: the analysis with its beats moved onto the video's time line.
// The beats keep their order and count, so the meter, the first downbeat and each run's
// alternatives stand as the engine found them.
export function alignedAnalysis(result, leadIn, limit) {
  return {
    bpm: result.bpm,
    key: result.key,
    duration: limit,
    beats: result.beats.map((t) => roundMs(Math.max(0, t - leadIn))),
    chords: result.chords,
    timeSignature: result.timeSignature,
    downbeat: result.downbeat,
    alternatives: result.alternatives,
    vocabulary: result.vocabulary,
  };
}
