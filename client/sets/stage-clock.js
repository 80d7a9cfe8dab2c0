// Where a song is on stage, as pure functions of a time: the beat in force, its bar, the chord now
// and the next change, and the bars to show. A song that cannot play its recording runs on a
// count-in clock instead: one bar counted at the song's tempo, then the chart moves bar by bar.

export function beatAt(beats, t) {
  let lo = 0;
  let hi = beats.length - 1;
  if (hi < 0 || t < beats[0]) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (beats[mid] <= t) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export function barOfBeat(bars, beat) {
  if (beat < 0) return 0;
  let lo = 0;
  let hi = bars.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (bars[mid].start <= beat) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The tempo to count with: the song's own, else the beat grid's median gap, else a steady 80.
export function stageTempo(song) {
  if (Number.isFinite(song?.bpm) && song.bpm >= 30 && song.bpm <= 300) return song.bpm;
  const b = Array.isArray(song?.beats) ? song.beats : [];
  const gaps = [];
  for (let i = 1; i < b.length; i++) if (b[i] > b[i - 1]) gaps.push(b[i] - b[i - 1]);
  gaps.sort((x, y) => x - y);
  const mid = gaps[gaps.length >> 1];
  return mid ? Math.min(300, Math.max(30, 60 / mid)) : 80;
}

// Count-in clock: `elapsed` seconds since play was pressed. During the first bar it answers the
// count (1…beatsPerBar) and no beat; afterwards beat k of the song follows every 60/bpm seconds,
// whatever the recording's own timing (there is no recording to follow).
export function countInPosition(elapsed, bpm, beatsPerBar, nBeats) {
  const len = 60 / bpm;
  const counted = Math.floor(elapsed / len);
  if (counted < beatsPerBar) return { count: counted + 1, beat: -1 };
  return { count: 0, beat: Math.min(nBeats - 1, counted - beatsPerBar), done: counted - beatsPerBar >= nBeats };
}

// The next change of chord after beat i among per-beat display names, or null at the last run.
export function nextChange(names, i) {
  const here = names[Math.max(0, i)];
  for (let k = Math.max(0, i) + 1; k < names.length; k++) if (names[k] !== here && names[k] !== 'N.C.') return names[k];
  return null;
}

// The bars to show from the current one: at least `min`, up to `max`, cut where the window ends.
export function barWindow(bars, bar, { min = 4, max = 8 } = {}) {
  const start = Math.max(0, Math.min(bar, bars.length - min));
  return { start, bars: bars.slice(start, start + max) };
}
