// The voicing search written the slow, literal way: materialise every combination of every
// window in lexicographic order and test each one in full. Kept as the yardstick for the real
// search (which walks the same order depth-first and drops dead prefixes early) and as a check
// that both pick the same fingering.
export function naiveSearch(V, S, root, quality, tuning, ukulele) {
  const ivs = S.QUALITIES[quality];
  const tones = ivs.map((i) => S.mod12(root + i));
  const required = ivs.filter((i) => !(ivs.includes(7) && i === 7)).map((i) => S.mod12(root + i));
  let best = null;
  let bestScore = -Infinity;
  for (let w = 0; w < 10; w++) {
    const opts = tuning.map((t) => {
      const o = [];
      if (tones.includes(t)) o.push(0);
      for (let f = w === 0 ? 1 : w; f <= w + 3; f++) if (tones.includes(S.mod12(t + f))) o.push(f);
      o.push(-1);
      return o;
    });
    const idx = tuning.map(() => 0);
    for (;;) {
      const c = idx.map((k, i) => opts[i][k]);
      const score = scoreOf(V, S, c, root, tuning, ukulele, required);
      if (score !== null && score > bestScore) { bestScore = score; best = c; }
      let i = tuning.length - 1;
      while (i >= 0) { idx[i]++; if (idx[i] < opts[i].length) break; idx[i] = 0; i--; }
      if (i < 0) break;
    }
    if (w >= 1 && best && bestScore > 0) break;
  }
  return best ? V.normalizeShape(best) : null;
}

function scoreOf(V, S, c, root, tuning, ukulele, required) {
  const sounding = c.filter((f) => f !== -1).length;
  if (sounding < 3) return null;
  const first = c.findIndex((f) => f !== -1);
  if (c.slice(first).includes(-1)) return null;
  const pcs = new Set();
  c.forEach((f, i) => { if (f !== -1) pcs.add(S.mod12(tuning[i] + f)); });
  if (!required.every((r) => pcs.has(r))) return null;
  const fretted = c.filter((f) => f >= 1);
  const lo = fretted.length ? Math.min(...fretted) : 0;
  const hi = fretted.length ? Math.max(...fretted) : 0;
  if (hi - lo > 3) return null;
  const atLo = fretted.filter((f) => f === lo).length;
  if ((atLo >= 2 ? fretted.length - atLo + 1 : fretted.length) > 4) return null;
  const fingers = V.fingerCount(V.normalizeShape(c));
  if (fingers > 4) return null;
  let bass = 0;
  if (!ukulele) {
    const iv = S.mod12(tuning[first] + c[first] - root);
    bass = iv === 0 ? 10 : iv === 7 || iv === 4 || iv === 3 ? 2 : -12;
  }
  return 10 * pcs.size + bass + 2 * sounding + 2 * c.filter((f) => f === 0).length - 3 * fingers - 1.5 * lo;
}
