// A Standard MIDI File (format 0) of a song's chords: one held chord per run of equal chords, in
// a piano register. Two grids: one that follows the recording's beats (each chord when it
// sounds), and a steady one at the song's own tempo and metre, for a score or practice.
import { parseChord } from './chords.js';

export const TICKS_PER_QUARTER = 480;
const VELOCITY = 80;

function varLen(n) {
  const bytes = [n & 0x7f];
  for (n >>>= 7; n > 0; n >>>= 7) bytes.unshift((n & 0x7f) | 0x80);
  return bytes;
}

// Root between G3 and F#4, chord tones stacked above it: a comfortable right-hand
// position around middle C. A slash chord's bass sounds first, in the left hand's octave below
// (C2 to B2), as a keyboard player plays it.
export function chordNotes(symbol) {
  const chord = parseChord(symbol);
  if (!chord) return [];
  let root = 60 + chord.root;
  if (root > 66) root -= 12;
  const notes = chord.intervals.map((i) => root + i);
  return chord.bass == null ? notes : [36 + chord.bass, ...notes];
}

function typicalBeat(beats, bpm) {
  if (bpm > 0) return 60 / bpm;
  const gaps = [];
  for (let i = 1; i < beats.length; i++) if (beats[i] > beats[i - 1]) gaps.push(beats[i] - beats[i - 1]);
  if (!gaps.length) return 0.5;
  gaps.sort((a, b) => a - b);
  return gaps[gaps.length >> 1];
}

// A tempo event holds 24 bits of microseconds per quarter note; zero would stop the clock.
const MAX_US = 0xffffff;
const usOf = (seconds) => Math.min(MAX_US, Math.max(1, Math.round(seconds * 1e6)));

function tempoEvent(us) {
  return [0xff, 0x51, 0x03, (us >> 16) & 0xff, (us >> 8) & 0xff, us & 0xff];
}

function timeSignatureEvent(numerator) {
  return [0xff, 0x58, 0x04, numerator, 2, 24, 8];
}

// The file's grid follows the recording: every beat of the song is one quarter note, and a tempo
// change on each beat makes that quarter last exactly as long as the beat does, so the chords
// sound at the recording's times while each change sits on a quarter-note line in any sequencer.
// The time before the first beat becomes one or more lead-in quarters at the start of bar 1,
// which is that much longer, so the song's own bars begin on bar lines from bar 2 onwards. Beats
// before the song's first downbeat (a pick-up) close bar 1 too, so bar 2 starts on the downbeat.
export function buildMidi({ title, bpm, beats, chords, beatsPerBar = 4, firstDownbeat = 0 }) {
  const n = Math.min(beats.length, chords.length);
  const beatLen = typicalBeat(beats, bpm);
  const first = n ? Math.max(0, beats[0]) : 0;
  const leadIn = first >= 0.0005 ? Math.ceil(first / (MAX_US / 1e6)) : 0;
  const bar = Math.min(12, Math.max(2, Math.round(beatsPerBar) || 4));
  const pickup = Number.isInteger(firstDownbeat) && firstDownbeat > 0 && firstDownbeat < n ? firstDownbeat % bar : 0;
  const firstBar = leadIn + (pickup || bar);

  const events = []; // { tick, order, bytes }: tempo and metre first, then note-offs, then note-ons
  const at = (quarter) => quarter * TICKS_PER_QUARTER;
  for (let q = 0; q < leadIn; q++) events.push({ tick: at(q), order: 0, bytes: tempoEvent(usOf(first / leadIn)) });
  events.push({ tick: 0, order: 0, bytes: timeSignatureEvent(firstBar) });
  if (firstBar !== bar) events.push({ tick: at(firstBar), order: 0, bytes: timeSignatureEvent(bar) });
  for (let i = 0; i < n; i++) {
    const next = i + 1 < n ? beats[i + 1] - beats[i] : beatLen;
    events.push({ tick: at(leadIn + i), order: 0, bytes: tempoEvent(usOf(next)) });
  }
  if (!n) events.push({ tick: 0, order: 0, bytes: tempoEvent(usOf(beatLen)) });

  chordEvents(events, chords, n, (i) => at(leadIn + i));
  return smf(title, events);
}

// One note-on per chord tone where a run of equal chords begins, its note-off where it ends.
function chordEvents(events, chords, n, tickOf) {
  for (let i = 0; i < n;) {
    let j = i + 1;
    while (j < n && chords[j] === chords[i]) j++;
    for (const note of chordNotes(chords[i])) {
      events.push({ tick: tickOf(i), order: 2, bytes: [0x90, note, VELOCITY] });
      events.push({ tick: tickOf(j), order: 1, bytes: [0x80, note, 0] });
    }
    i = j;
  }
}

// The steady grid: one tempo (the song's, else its typical beat) and its metre from the start,
// every beat one quarter note in order, whatever the recording's timing. The first bar is whole:
// beats before the song's first bar line (a pick-up) end bar 1 after rests, so the first
// downbeat falls on bar 2; without one, the first beat is bar 1's downbeat. The recording's
// silence before its first beat is left out.
export function buildSteadyMidi({ title, bpm, beats, chords, beatsPerBar = 4, firstDownbeat = 0 }) {
  const n = Math.min(beats.length, chords.length);
  const bar = Math.min(12, Math.max(2, Math.round(beatsPerBar) || 4));
  const pickup = Number.isInteger(firstDownbeat) && firstDownbeat > 0 && firstDownbeat < n ? firstDownbeat % bar : 0;
  const rest = pickup ? bar - pickup : 0;
  const events = [
    { tick: 0, order: 0, bytes: tempoEvent(usOf(typicalBeat(beats, bpm))) },
    { tick: 0, order: 0, bytes: timeSignatureEvent(bar) },
  ];
  chordEvents(events, chords, n, (i) => (rest + i) * TICKS_PER_QUARTER);
  return smf(title, events);
}

function smf(title, events) {
  events.sort((a, b) => a.tick - b.tick || a.order - b.order);

  const name = Buffer.from(String(title || 'Selvaro').slice(0, 120), 'utf8');
  const track = [
    0x00, 0xff, 0x03, ...varLen(name.length), ...name,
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
