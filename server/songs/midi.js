// A Standard MIDI File (format 0) of a song's chords: one held chord per run of equal
// chords, placed at the song's beat times, in a piano register.
import { parseChord } from './chords.js';

export const TICKS_PER_QUARTER = 480;
const VELOCITY = 80;

function varLen(n) {
  const bytes = [n & 0x7f];
  for (n >>>= 7; n > 0; n >>>= 7) bytes.unshift((n & 0x7f) | 0x80);
  return bytes;
}

// Root between G3 and F#4, chord tones stacked above it: a comfortable right-hand
// position around middle C.
export function chordNotes(symbol) {
  const chord = parseChord(symbol);
  if (!chord) return [];
  let root = 60 + chord.root;
  if (root > 66) root -= 12;
  return chord.intervals.map((i) => root + i);
}

function typicalBeat(beats, bpm) {
  if (bpm > 0) return 60 / bpm;
  const gaps = [];
  for (let i = 1; i < beats.length; i++) if (beats[i] > beats[i - 1]) gaps.push(beats[i] - beats[i - 1]);
  if (!gaps.length) return 0.5;
  gaps.sort((a, b) => a - b);
  return gaps[gaps.length >> 1];
}

export function buildMidi({ title, bpm, beats, chords }) {
  const tempo = bpm > 0 ? bpm : 60 / typicalBeat(beats, 0);
  const usPerQuarter = Math.round(60_000_000 / tempo);
  // Seconds to ticks at the one tempo of the file.
  const tick = (t) => Math.round((t * 1_000_000 * TICKS_PER_QUARTER) / usPerQuarter);
  const beatLen = typicalBeat(beats, bpm);

  const events = []; // { tick, order, bytes } — note-offs sort before note-ons at one tick
  const n = Math.min(beats.length, chords.length);
  for (let i = 0; i < n;) {
    let j = i + 1;
    while (j < n && chords[j] === chords[i]) j++;
    const notes = chordNotes(chords[i]);
    const start = tick(beats[i]);
    const end = tick(j < n ? beats[j] : beats[n - 1] + beatLen);
    if (notes.length && end > start) {
      for (const note of notes) {
        events.push({ tick: start, order: 1, bytes: [0x90, note, VELOCITY] });
        events.push({ tick: end, order: 0, bytes: [0x80, note, 0] });
      }
    }
    i = j;
  }
  events.sort((a, b) => a.tick - b.tick || a.order - b.order);

  const name = Buffer.from(String(title || 'Selvaro').slice(0, 120), 'utf8');
  const track = [
    0x00, 0xff, 0x03, ...varLen(name.length), ...name,
    0x00, 0xff, 0x51, 0x03, (usPerQuarter >> 16) & 0xff, (usPerQuarter >> 8) & 0xff, usPerQuarter & 0xff,
    0x00, 0xff, 0x58, 0x04, 4, 2, 24, 8,
    0x00, 0xc0, 0x00, // acoustic grand piano
  ];
  let last = 0;
  for (const e of events) {
    track.push(...varLen(e.tick - last), ...e.bytes);
    last = e.tick;
  }
  track.push(0x00, 0xff, 0x2f, 0x00);

  const header = Buffer.alloc(14);
  header.write('MThd', 0, 'latin1');
  header.writeUInt32BE(6, 4);
  header.writeUInt16BE(0, 8); // format 0
  header.writeUInt16BE(1, 10); // one track
  header.writeUInt16BE(TICKS_PER_QUARTER, 12);
  const trackHeader = Buffer.alloc(8);
  trackHeader.write('MTrk', 0, 'latin1');
  trackHeader.writeUInt32BE(track.length, 4);
  return Buffer.concat([header, trackHeader, Buffer.from(track)]);
}
