// Just enough WAV for the benchmark: 16-bit PCM stereo or mono out, and in whatever the peers
// write (PCM 16/24/32 or 32-bit float, plain or extensible headers), as one array per channel.
export function writeWav(channels, rate) {
  const n = channels[0].length;
  const c = channels.length;
  const bytes = new Uint8Array(44 + n * c * 2);
  const view = new DataView(bytes.buffer);
  const tag = (at, text) => { for (let i = 0; i < 4; i++) bytes[at + i] = text.charCodeAt(i); };
  tag(0, 'RIFF'); view.setUint32(4, 36 + n * c * 2, true); tag(8, 'WAVE');
  tag(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, c, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate * c * 2, true); view.setUint16(32, c * 2, true);
  view.setUint16(34, 16, true); tag(36, 'data'); view.setUint32(40, n * c * 2, true);
  for (let i = 0; i < n; i++) {
    for (let ch = 0; ch < c; ch++) {
      const v = Math.max(-32768, Math.min(32767, Math.round(channels[ch][i] * 32767)));
      view.setInt16(44 + 2 * (i * c + ch), v, true);
    }
  }
  return bytes;
}

export function readWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (text(0) !== 'RIFF' || text(8) !== 'WAVE') throw new Error('not a WAV file');
  let at = 12;
  let fmt = null;
  while (at + 8 <= bytes.length) {
    const id = text(at);
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ') {
      let format = view.getUint16(at + 8, true);
      if (format === 0xfffe) format = view.getUint16(at + 8 + 24, true);
      fmt = { format, channels: view.getUint16(at + 10, true), rate: view.getUint32(at + 12, true), bits: view.getUint16(at + 22, true) };
    } else if (id === 'data') {
      const width = fmt.bits / 8;
      const length = Math.min(size, bytes.length - at - 8);
      const frames = Math.floor(length / (width * fmt.channels));
      const out = Array.from({ length: fmt.channels }, () => new Float32Array(frames));
      let p = at + 8;
      for (let i = 0; i < frames; i++) {
        for (let c = 0; c < fmt.channels; c++, p += width) {
          let v;
          if (fmt.format === 3) v = view.getFloat32(p, true);
          else if (fmt.bits === 16) v = view.getInt16(p, true) / 32768;
          else if (fmt.bits === 24) v = ((view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16))) / 8388608;
          else v = view.getInt32(p, true) / 2147483648;
          out[c][i] = v;
        }
      }
      return { rate: fmt.rate, channels: out };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}
