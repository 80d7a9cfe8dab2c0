// Node driver: each run imports the voicing module under a fresh URL, so it starts cold.
import { benchVoicings } from './voicing-bench.mjs';

const base = new URL('../../client/theory/', import.meta.url);
const result = await benchVoicings(async (run) => ({
  V: await import(new URL(`voicings.js?run=${run}`, base).href),
  S: await import(new URL('symbols.js', base).href),
}));
console.log(JSON.stringify(result));
