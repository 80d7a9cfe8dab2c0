// Decoding a recording to the mono samples the analysis takes, with the web view's own decoder.

// A plain average of the channels; a single channel is used as it is, without a copy.
export function mixToMono(channels) {
  if (channels.length === 1) return channels[0];
  const length = channels[0]?.length ?? 0;
  const mono = new Float32Array(length);
  for (const channel of channels) {
    for (let i = 0; i < length; i++) mono[i] += channel[i];
  }
  const count = channels.length;
  for (let i = 0; i < length; i++) mono[i] /= count;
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
  return { mono: mixToMono(channels), sampleRate: decoded.sampleRate };
}
