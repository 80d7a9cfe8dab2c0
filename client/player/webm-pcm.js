// Reading a WebM recording of raw float samples as it arrives, one recorder chunk at a time, into
// mono samples. A browser's media recorder can write the shared tab's sound this way; read while
// the video still plays, the recording is ready for the analysis the moment the user finishes,
// where encoding it and decoding it back would take seconds on a long video and freeze the page
// while the decoder hands its buffer over.
//
//   reader = pcmWebmReader(seconds)   // seconds: the expected length, to size the buffer once
//   reader.push(bytes)                // each chunk in order (Uint8Array); throws on what it cannot read
//   reader.sampleRate, reader.length, reader.samples()
//
// Only what a recorder writes is read: one audio track of 32-bit little-endian floats, in simple
// blocks or block groups without lacing; master elements may have unknown sizes (a live stream).

const ID = {
  EBML: 0x1a45dfa3,
  Segment: 0x18538067,
  Tracks: 0x1654ae6b,
  TrackEntry: 0xae,
  Audio: 0xe1,
  Cluster: 0x1f43b675,
  BlockGroup: 0xa0,
  Block: 0xa1,
  SimpleBlock: 0xa3,
  CodecID: 0x86,
  Channels: 0x9f,
  SamplingFrequency: 0xb5,
  BitDepth: 0x6264,
};
// Read into rather than over: their children are what matters.
const CONTAINERS = new Set([ID.Segment, ID.Tracks, ID.TrackEntry, ID.Audio, ID.Cluster, ID.BlockGroup]);
const FLOAT_CODEC = 'A_PCM/FLOAT/IEEE';
const MIN_CAPACITY = 1 << 16;

// A variable-length integer at `at`: { value, length }, value null when it is the reserved
// "unknown size"; null when the bytes end first. `keepMarker` keeps the length bit (element IDs).
function vint(bytes, at, keepMarker) {
  if (at >= bytes.length) return null;
  const first = bytes[at];
  let length = 1;
  while (length <= 8 && !(first & (0x100 >> length))) length++;
  if (length > 8) throw new Error('Malformed recording');
  if (at + length > bytes.length) return null;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === (0xff >> length);
  for (let i = 1; i < length; i++) {
    value = value * 256 + bytes[at + i];
    allOnes &&= bytes[at + i] === 0xff;
  }
  return { value: !keepMarker && allOnes ? null : value, length };
}

function uint(bytes, at, size) {
  let v = 0;
  for (let i = 0; i < size; i++) v = v * 256 + bytes[at + i];
  return v;
}

export function pcmWebmReader(seconds = 0) {
  let pending = new Uint8Array(0);
  let codec = null;
  let channels = 1;
  let rate = 0;
  let depth = 32;
  let data = null;
  let length = 0;

  function append(count) {
    if (!data) data = new Float32Array(Math.max(MIN_CAPACITY, Math.ceil(rate * (seconds > 0 ? seconds : 60))));
    if (length + count > data.length) {
      const grown = new Float32Array(Math.max(data.length * 2, length + count));
      grown.set(data.subarray(0, length));
      data = grown;
    }
  }

  // The frames of one block, mixed to mono: the plain average of the channels.
  function block(bytes, at, size) {
    if (codec !== FLOAT_CODEC || depth !== 32 || !(rate > 0)) throw new Error(`Unsupported recording (${codec ?? 'no track'})`);
    const track = vint(bytes, at, false);
    const head = track.length + 3;
    if ((bytes[at + track.length + 2] & 0x06) !== 0) throw new Error('Unsupported recording (laced blocks)');
    const view = new DataView(bytes.buffer, bytes.byteOffset + at + head, size - head);
    const frames = Math.floor(view.byteLength / (4 * channels));
    append(frames);
    for (let f = 0, o = 0; f < frames; f++) {
      let v = 0;
      for (let c = 0; c < channels; c++, o += 4) v += view.getFloat32(o, true);
      data[length++] = channels > 1 ? v / channels : v;
    }
  }

  function element(id, bytes, at, size) {
    switch (id) {
      case ID.CodecID:
        codec = new TextDecoder().decode(bytes.subarray(at, at + size)).replace(/\0+$/, '');
        break;
      case ID.Channels:
        channels = uint(bytes, at, size) || 1;
        break;
      case ID.BitDepth:
        depth = uint(bytes, at, size);
        break;
      case ID.SamplingFrequency: {
        const view = new DataView(bytes.buffer, bytes.byteOffset + at, size);
        rate = size === 4 ? view.getFloat32(0) : view.getFloat64(0);
        break;
      }
      case ID.SimpleBlock:
      case ID.Block:
        block(bytes, at, size);
        break;
      default:
        break;
    }
  }

  return {
    push(chunk) {
      let bytes = chunk;
      if (pending.length) {
        bytes = new Uint8Array(pending.length + chunk.length);
        bytes.set(pending);
        bytes.set(chunk, pending.length);
      }
      let at = 0;
      for (;;) {
        const id = vint(bytes, at, true);
        if (!id) break;
        const size = vint(bytes, at + id.length, false);
        if (!size) break;
        const body = at + id.length + size.length;
        if (CONTAINERS.has(id.value)) {
          at = body;
          continue;
        }
        if (size.value === null) throw new Error('Malformed recording');
        if (body + size.value > bytes.length) break;
        element(id.value, bytes, body, size.value);
        at = body + size.value;
      }
      pending = bytes.slice(at);
    },
    get sampleRate() {
      return rate;
    },
    get length() {
      return length;
    },
    samples: () => (data ? data.subarray(0, length) : new Float32Array(0)),
  };
}
