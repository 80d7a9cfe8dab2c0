// Reads a Standard MIDI File back into notes with times in seconds and ticks, independently of
// the writer: header, tracks, running status, tempo changes, time signatures.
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
  const metres = [];
  const tempos = [];
  let trackName = '';
  for (const e of events) {
    seconds += ((e.tick - lastTick) * usPerQuarter) / division / 1e6;
    lastTick = e.tick;
    if (e.meta === 0x51) {
      usPerQuarter = (e.data[0] << 16) | (e.data[1] << 8) | e.data[2];
      tempos.push({ tick: e.tick, usPerQuarter });
    }
    else if (e.meta === 0x58) metres.push({ tick: e.tick, numerator: e.data[0], denominator: 2 ** e.data[1] });
    else if (e.meta === 0x03) trackName = e.data.toString('utf8');
    else if (e.kind === 0x90 && e.data[1] > 0) open.set(e.data[0], { seconds, tick: e.tick });
    else if (e.kind === 0x80 || (e.kind === 0x90 && e.data[1] === 0)) {
      const on = open.get(e.data[0]);
      notes.push({ note: e.data[0], start: on?.seconds, end: seconds, startTick: on?.tick, endTick: e.tick });
      open.delete(e.data[0]);
    }
  }
  // Bar and beat (both from 1) of a tick, walking the time signatures as a sequencer does.
  const barOf = (tick) => {
    let bar = 1;
    let from = 0;
    let perBar = 4 * division;
    for (const m of metres) {
      if (m.tick > tick) break;
      bar += Math.floor((m.tick - from) / perBar);
      from = m.tick;
      perBar = (m.numerator * 4 * division) / m.denominator;
    }
    const into = tick - from;
    return { bar: bar + Math.floor(into / perBar), beat: (into % perBar) / division + 1 };
  };
  return { format, tracks, division, trackName, notes, metres, tempos, barOf, unclosed: open.size };
}
