// Voicing benchmark, shared by the Node and the Chromium drivers. `load(run)` must return a
// fresh instance of the voicing module (its own empty cache) and the symbols module.
import { naiveSearch } from './naive-search.mjs';

const now = () => performance.now();
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };

export async function benchVoicings(load, { runs = 7, cachedCalls = 2_000_000 } = {}) {
  // times[instrument][chord] = that chord's cold time in each run. The worst chord is judged on
  // its median, so one garbage collection or a busy neighbour does not crown a random chord.
  const times = { guitar: {}, ukulele: {} };
  const totals = { guitar: [], ukulele: [] };
  const firstWorst = {};
  let symbols = [];
  for (let run = 0; run < runs; run++) {
    const { V, S } = await load(run);
    symbols = [];
    for (let r = 0; r < 12; r++) for (const q of S.QUALITY_LIST) symbols.push(S.format(r, q, false));
    for (const [instrument, fn] of [['guitar', V.guitarShape], ['ukulele', V.ukeShape]]) {
      let total = 0, worst = 0;
      for (const s of symbols) {
        const t0 = now();
        fn(s);
        const dt = now() - t0;
        total += dt;
        if (dt > worst) worst = dt;
        (times[instrument][s] ??= []).push(dt);
      }
      totals[instrument].push(total);
      if (run === 0) firstWorst[instrument] = worst;
    }
  }
  const summary = (instrument) => {
    let worst = 0, worstChord = '';
    for (const [s, ts] of Object.entries(times[instrument])) {
      const m = median(ts);
      if (m > worst) { worst = m; worstChord = s; }
    }
    return { total: median(totals[instrument]), worst, worstChord, firstTotal: totals[instrument][0], firstWorst: firstWorst[instrument] };
  };

  // Cached calls: the module is warm now; cycle through all symbols so no single entry is hot.
  const { V, S } = await load(runs - 1);
  const cached = {};
  for (const [instrument, fn] of [['guitar', V.guitarShape], ['ukulele', V.ukeShape]]) {
    let sink = 0;
    const t0 = now();
    for (let i = 0; i < cachedCalls; i++) sink += fn(symbols[i % symbols.length]).baseFret;
    cached[instrument] = ((now() - t0) * 1e6) / cachedCalls; // ns per call
    if (sink < 0) console.log(sink);
  }

  // The yardstick: the literal search over every chord, against the real one.
  const search = { fast: 0, naive: 0, agree: true };
  for (const [tuning, uke] of [[V.GUITAR_TUNING, false], [V.UKE_TUNING, true]]) {
    for (let r = 0; r < 12; r++) {
      for (const q of S.QUALITY_LIST) {
        let t0 = now();
        const a = V.searchShape(r, q, tuning, uke);
        search.fast += now() - t0;
        t0 = now();
        const b = naiveSearch(V, S, r, q, tuning, uke);
        search.naive += now() - t0;
        if (JSON.stringify(a) !== JSON.stringify(b)) search.agree = false;
      }
    }
  }

  return {
    runs,
    // The first run also pays for compiling the code; the medians are the steady cold-cache cost.
    guitar: summary('guitar'),
    ukulele: summary('ukulele'),
    cachedNs: cached,
    search,
  };
}
