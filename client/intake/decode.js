// Decoding a recording to the mono samples the analysis takes, with the web view's own decoder.

// Frames mixed per slice: a few milliseconds of work, so a four-minute stereo file is mixed
// in slices between which the page can paint and answer input.
const MIX_SLICE = 1 << 18;

const nextTask =
  typeof setTimeout === 'function' ? () => new Promise((resolve) => setTimeout(resolve, 0)) : () => Promise.resolve();

// Frames from..to of the plain average of the channels into mono. The sum is taken in double
// precision and rounded to 32 bits once.
function mixSlice(channels, mono, from, to) {
  const count = channels.length;
  if (count === 2) {
    const [left, right] = channels;
    for (let i = from; i < to; i++) mono[i] = (left[i] + right[i]) / 2;
    return;
  }
  for (let i = from; i < to; i++) {
    let sum = 0;
    for (let c = 0; c < count; c++) sum += channels[c][i];
    mono[i] = sum / count;
  }
}

// A single channel is used as it is, without a copy.
export function mixToMono(channels) {
  if (channels.length === 1) return channels[0];
  const mono = new Float32Array(channels[0]?.length ?? 0);
  mixSlice(channels, mono, 0, mono.length);
  return mono;
}

// The same mix, yielding to the event loop between slices.
export async function mixToMonoYielding(channels) {
  if (channels.length === 1) return channels[0];
  const mono = new Float32Array(channels[0]?.length ?? 0);
  for (let from = 0; from < mono.length; from += MIX_SLICE) {
    await nextTask();
    mixSlice(channels, mono, from, Math.min(mono.length, from + MIX_SLICE));
  }
  return mono;
}

function audioContextClass(scope = globalThis) {
  return scope.AudioContext ?? scope.webkitAudioContext ?? null;
}

// The prefixed context of older WebKit answers through callbacks only; current ones return
// a promise as well. Either settles this one.
function decode(context, buffer) {
  return new Promise((resolve, reject) => {
    const pending = context.decodeAudioData(buffer, resolve, (err) => reject(err ?? new Error()));
    pending?.then?.(resolve, reject);
  });
}

// Resolves to { mono, sampleRate }: the whole file read into memory, decoded at the rate of
// the audio context (the output device's, not the file's) and mixed to mono.
export async function decodeToMono(file) {
  const bytes = await file.arrayBuffer();
  const Context = audioContextClass();
  if (!Context) throw new Error('This browser cannot decode audio.');
  const context = new Context();
  let decoded;
  try {
    // The decoder takes ownership of (detaches) the buffer it is given: hand it a copy.
    decoded = await decode(context, bytes.slice(0));
  } finally {
    // Closed on failure too: browsers allow only a few live audio contexts per page, and a
    // batch of undecodable files must not use them up.
    context.close?.().catch?.(() => {});
  }
  if (!decoded || decoded.length === 0) throw new Error('The recording is empty.');
  const channels = [];
  for (let c = 0; c < decoded.numberOfChannels; c++) channels.push(decoded.getChannelData(c));
  // The mix starts in a task of its own (mixToMonoYielding yields first): the decoder's
  // completion is already a long task in some engines.
  return { mono: await mixToMonoYielding(channels), sampleRate: decoded.sampleRate };
}
