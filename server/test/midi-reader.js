// Reads a Standard MIDI File back into notes with times in seconds, independently of
// the writer: header, tracks, running status, tempo changes.
export function readMidi(bytes) {
  const buf = Buffer.from(bytes);
  if (buf.toString('latin1', 0, 4) !== 'MThd') throw new Error('not a MIDI file');
  const format = buf.readUInt16BE(8);
  const tracks = buf.readUInt16BE(10);
  const division = buf.readUInt16BE(12);
  let at = 8 + buf.readUInt32BE(4);
  const events = [];
  for (let t = 0; t < tracks; t++) {
    if (buf.toString('latin1', at, at + 4) !== 'MTrk') throw new Error('missing track');
    const end = at + 8 + buf.readUInt32BE(at + 4);
    let p = at + 8;
    let tick = 0;
    let status = 0;
    const varLen = () => {
      let v = 0;
      for (;;) {
        const b = buf[p++];
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) return v;
      }
    };
    while (p < end) {
      tick += varLen();
      let b = buf[p];
      if (b & 0x80) { status = b; p++; } else b = status;
      if (status === 0xff) {
        const type = buf[p++];
        const len = varLen();
        events.push({ tick, meta: type, data: buf.subarray(p, p + len) });
        p += len;
      } else if (status === 0xf0 || status === 0xf7) {
        p += varLen();
      } else {
        const kind = status & 0xf0;
        const size = kind === 0xc0 || kind === 0xd0 ? 1 : 2;
        events.push({ tick, kind, channel: status & 0x0f, data: [...buf.subarray(p, p + size)] });
        p += size;
      }
    }
    at = end;
  }
  events.sort((a, b) => a.tick - b.tick);
  // Ticks to seconds through the tempo map.
  let usPerQuarter = 500000;
  let lastTick = 0;
  let seconds = 0;
  const open = new Map();
  const notes = [];
  let trackName = '';
  for (const e of events) {
    seconds += ((e.tick - lastTick) * usPerQuarter) / division / 1e6;
    lastTick = e.tick;
    if (e.meta === 0x51) usPerQuarter = (e.data[0] << 16) | (e.data[1] << 8) | e.data[2];
    else if (e.meta === 0x03) trackName = e.data.toString('utf8');
    else if (e.kind === 0x90 && e.data[1] > 0) open.set(e.data[0], seconds);
    else if (e.kind === 0x80 || (e.kind === 0x90 && e.data[1] === 0)) {
      notes.push({ note: e.data[0], start: open.get(e.data[0]), end: seconds });
      open.delete(e.data[0]);
    }
  }
  return { format, tracks, division, trackName, notes, unclosed: open.size };
}
