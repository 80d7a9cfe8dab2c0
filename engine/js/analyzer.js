// The Analyzer: beats, tempo, one chord per beat and the key of a decoded mono recording.
//
// All of the work runs in engine.wasm (the C++ engine in ../cpp, compiled to WebAssembly), the
// same code as the native CLI's; this module feeds it the samples, drives it stage by stage and
// yields to the event loop between stages so the page stays responsive.

// Highest sample rate accepted; nothing an audio interface delivers comes near it.
const MAX_SAMPLE_RATE = 768000;
const MIN_SAMPLE_RATE = 1;
// Samples copied into the engine per call: large enough to amortise the call, small enough to
// keep the engine's input buffer (and the page's memory) modest.
const CHUNK = 1 << 16;

// ---- The engine -------------------------------------------------------------------------------

let enginePromise = null;

function isNode() {
  return typeof process !== 'undefined' && process.versions != null && process.versions.node != null;
}

async function loadBytes(url) {
  if (url.protocol === 'file:' && isNode()) {
    // Kept out of the bundler's sight: the browser build never reads files.
    const fsModule = 'node:fs/promises';
    const { readFile } = await import(/* @vite-ignore */ fsModule);
    try {
      return await readFile(url);
    } catch (e) {
      if (e.code === 'ENOENT') {
        throw new Error('The analysis engine is not built (engine.wasm is missing): run scripts/build-wasm.sh');
      }
      throw e;
    }
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Could not load the analysis engine (${response.status})`);
  return response.arrayBuffer();
}

// The engine never performs I/O; its few system imports (left there by the C++ runtime's
// error paths) answer "bad descriptor".
function systemImports(module) {
  const imports = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.kind !== 'function') continue;
    imports[entry.module] ??= {};
    imports[entry.module][entry.name] = () => 8;
  }
  return imports;
}

function loadEngine() {
  if (!enginePromise) {
    enginePromise = (async () => {
      const bytes = await loadBytes(new URL('./engine.wasm', import.meta.url));
      const module = await WebAssembly.compile(bytes);
      const instance = await WebAssembly.instantiate(module, systemImports(module));
      return instance.exports;
    })();
    enginePromise.catch(() => {
      enginePromise = null;
    });
  }
  return enginePromise;
}

// Yields to the event loop between steps of the analysis. Browsers hold a zero-delay timer back
// to at least 4 ms once timers nest, which over the hundred steps of a song costs more than the
// analysis itself: there a posted message yields instead, a task of its own (input, drawing
// and due timers get their turns before it runs) that waits for nothing. Node runs zero-delay
// timers after 1 ms and keeps them.
let postedYield = null;
function nextTick() {
  if (typeof MessageChannel === 'function' && !isNode()) {
    if (!postedYield) {
      const channel = new MessageChannel();
      const waiting = [];
      channel.port1.onmessage = () => waiting.shift()?.();
      postedYield = () => new Promise((resolve) => {
        waiting.push(resolve);
        channel.port2.postMessage(null);
      });
    }
    return postedYield();
  }
  if (typeof setTimeout === 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  return Promise.resolve();
}

function checkSampleRate(sampleRate) {
  if (typeof sampleRate !== 'number' || !Number.isFinite(sampleRate) ||
      sampleRate < MIN_SAMPLE_RATE || sampleRate > MAX_SAMPLE_RATE) {
    throw new RangeError(
      `Invalid sample rate ${String(sampleRate)}: expected a number of Hz from ${MIN_SAMPLE_RATE} to ${MAX_SAMPLE_RATE}`);
  }
}

// Copies the samples into the engine in chunks through one staging buffer.
function feed(engine, handle, samples) {
  const count = samples.length;
  const staging = engine.sv_alloc(CHUNK * 4);
  if (!staging) throw new Error('The analysis engine is out of memory');
  try {
    for (let start = 0; start < count; start += CHUNK) {
      const length = Math.min(CHUNK, count - start);
      // Views are made afresh: the engine's memory may have grown (and moved) since the last call.
      const view = new Float32Array(engine.memory.buffer, staging, length);
      if (typeof samples.subarray === 'function') view.set(samples.subarray(start, start + length));
      else for (let i = 0; i < length; i++) view[i] = samples[start + i];
      engine.sv_push(handle, staging, length);
    }
  } finally {
    engine.sv_free(staging);
  }
}

// The chord vocabularies the engine names: "standard" (major, minor, dominant seventh) and
// "extended" (the thirteen qualities and slash basses).
export const VOCABULARIES = Object.freeze(['standard', 'extended']);

function vocabularyOf(options) {
  const name = options?.vocabulary ?? 'standard';
  const index = VOCABULARIES.indexOf(name);
  if (index < 0) {
    throw new RangeError(`Unknown chord vocabulary ${JSON.stringify(String(name))}: expected "standard" or "extended"`);
  }
  return index;
}

// analyze(samples, sampleRate, onProgress, { vocabulary }); the options may also stand third.
async function analyze(samples, sampleRate, onProgress, options) {
  if (onProgress != null && typeof onProgress === 'object' && options === undefined) {
    options = onProgress;
    onProgress = undefined;
  }
  checkSampleRate(sampleRate);
  const vocabulary = vocabularyOf(options);
  if (samples == null || typeof samples.length !== 'number') {
    throw new TypeError('analyze expects the samples as a Float32Array');
  }
  const report = typeof onProgress === 'function' ? onProgress : () => {};
  const engine = await loadEngine();
  const count = samples.length;
  const handle = engine.sv_create(sampleRate, count, vocabulary);
  if (!handle) throw new Error('The analysis engine could not start');
  try {
    feed(engine, handle, samples);
    const frames = engine.sv_end_input(handle);
    for (let t = 0; t < frames; t += 64) {
      engine.sv_process(handle, t + 1);
      report(0.05 + (0.6 * t) / frames);
      await nextTick();
    }
    const beats = engine.sv_tempo(handle);
    report(0.7);
    await nextTick();
    engine.sv_chroma(handle);
    report(0.85);
    await nextTick();
    for (let i = 256; i < beats; i += 256) {
      engine.sv_decode(handle, i);
      await nextTick();
    }
    engine.sv_finish(handle);
    // The engine writes the record itself, so the page, the service and the CLI read the same
    // text. Its duration is exact there too: the count of samples over the rate.
    const text = engine.sv_result_json(handle);
    const length = engine.sv_result_json_length(handle);
    const record = JSON.parse(new TextDecoder().decode(new Uint8Array(engine.memory.buffer, text, length)));
    report(1);
    return record;
  } finally {
    engine.sv_destroy(handle);
  }
}

// Stage-level access for tests and tools that compare the engine's intermediate results; not
// part of the Analyzer itself.
export async function inspectStages(samples, sampleRate) {
  checkSampleRate(sampleRate);
  const engine = await loadEngine();
  const handle = engine.sv_create(sampleRate, samples.length, 0);
  try {
    feed(engine, handle, samples);
    const frames = engine.sv_end_input(handle);
    engine.sv_process(handle, frames);
    const beats = engine.sv_tempo(handle);
    engine.sv_chroma(handle);
    engine.sv_finish(handle);
    const memory = engine.memory.buffer;
    return {
      frames,
      frameChroma: new Float32Array(memory, engine.sv_frame_chroma(handle), frames * 12).slice(),
      envelope: new Float32Array(memory, engine.sv_envelope(handle), frames).slice(),
      beatChroma: new Float32Array(memory, engine.sv_beat_chroma(handle), beats * 12).slice(),
      songChroma: Array.from(new Float64Array(memory, engine.sv_song_chroma(handle), 12)),
    };
  } finally {
    engine.sv_destroy(handle);
  }
}

// Loads (once) and returns the engine's exports; analyze() does this itself.
export { loadEngine };

export const Analyzer = Object.freeze({ analyze, VOCABULARIES });
export default Analyzer;
