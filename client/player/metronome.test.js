import { describe, expect, it } from 'vitest';
import { createMetronome, scheduleClicks } from './metronome.js';

// A song with a beat every half second, bars of four; the audio clock runs 100 s ahead of the
// wall clock at the speakers and renders 20 ms ahead of what is heard.
const BEATS = Array.from({ length: 40 }, (_, i) => i * 0.5);
const LEAD = 0.2;

function rig({ loop = { a: null, b: null }, rate = 1 } = {}) {
  const clicks = [];
  const s = { song: { beats: BEATS, barStarts: [] }, view: { metronome: true, loop } };
  const metro = createMetronome();
  const ctx = { state: 'running', currentTime: 0, getOutputTimestamp: () => ctx.ts };
  const click = (accent, at) => {
    const entry = { accent, at, cancelled: false };
    clicks.push(entry);
    return { gain: { disconnect: () => (entry.cancelled = true) }, osc: { stop() {} } };
  };
  // One animation frame at wall time w (s) with the media at position p.
  const frame = (w, p, playing = true) => {
    ctx.ts = { contextTime: 100 + w, performanceTime: 1000 + w * 1000 };
    ctx.currentTime = 100 + w + 0.02;
    scheduleClicks(metro, s, { T: p + LEAD, nowMs: 1000 + w * 1000, playing, ctx, rate, click });
  };
  const live = () => clicks.filter((c) => !c.cancelled);
  return { s, frame, clicks, live };
}

describe('metronome scheduling', () => {
  it('puts each click where the display reaches its beat even when frames come 90 ms apart', () => {
    const { frame, live } = rig();
    for (let w = 0; w < 3; w += 0.09) frame(w, w);
    // Beat b is on the display when the media is at b − lead, i.e. at wall time b − lead.
    const expected = BEATS.filter((b) => b - LEAD >= 0 && b - LEAD < 3 - 0.09 + 0.3).map((b) => 100 + b - LEAD);
    const heard = live().map((c) => c.at);
    expect(heard.slice(1)).toEqual(expected.slice(1).map((t) => expect.closeTo(t, 9)));
    expect(live().map((c) => c.accent)).toEqual(heard.map((_, i) => [true, false, false, false][(i + 1) % 4]));
  });

  it('calls off the clicks a seek moved, and neither bursts nor clicks late after a jump', () => {
    const { frame, clicks, live } = rig();
    frame(0, 0.5); // display at 0.7: beat 2 (1.0) is scheduled for 100.3
    expect(live().map((c) => c.at)).toEqual([expect.closeTo(100.3, 9)]);
    frame(0.016, 10.001); // a seek to beat 20: the display is 0.2 s past it
    expect(clicks[0].cancelled).toBe(true);
    expect(live().map((c) => c.at)).toEqual([expect.closeTo(100.016 + 10.5 - 10.201, 9)]);
    frame(0.032, 1.017); // back again: beat 21 is void, beat 3 comes next
    expect(live().map((c) => c.at)).toEqual([expect.closeTo(100.032 + 1.5 - 1.217, 9)]);
  });

  it('stops at the last beat of a loop and clicks its first again on the return', () => {
    const { frame, live } = rig({ loop: { a: 2, b: 5 } });
    for (let w = 0; w < 2.2; w += 0.016) frame(w, 0.78 + w);
    expect(live().at(-1).at).toBeCloseTo(100 + BEATS[5] - 0.98, 9);
    const before = live().length;
    frame(2.2, BEATS[2] - LEAD - 0.01); // the return lands 10 ms before the loop's first beat
    expect(live()).toHaveLength(before + 1);
    expect(live().at(-1)).toMatchObject({ accent: false, at: expect.closeTo(102.22, 9) });
  });

  it('a pause or switching the metronome off calls off what is not yet sounding', () => {
    const { s, frame, clicks, live } = rig();
    frame(0, 0.6);
    expect(clicks).toHaveLength(1);
    frame(0.05, 0.65, false);
    expect(live()).toHaveLength(0);
    frame(0.1, 0.65);
    expect(live()).toHaveLength(1);
    s.view.metronome = false;
    frame(0.12, 0.67);
    expect(live()).toHaveLength(0);
  });
});
