// Runs the Analyzer (engine.wasm, both chord vocabularies) and essentia.js on every rendered song of the corpus, each on
// the same mono samples, and writes one JSON record per song and system with its analysis time.
//   node bench/eval/node.mjs AUDIO_DIR OUT_DIR
import { createRequire } from 'node:module';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Analyzer, loadEngine } from '../../engine/js/analyzer.js';

const require = createRequire(import.meta.url);
const { EssentiaWASM, Essentia } = require('essentia.js');

const [audioDir, outDir] = process.argv.slice(2);
// essentia's default beat tracker; EVAL_ESSENTIA_RHYTHM=degara picks its faster one.
const RHYTHM = process.env.EVAL_ESSENTIA_RHYTHM || 'multifeature';

// 16-bit PCM WAV (as fluidsynth writes it), mixed to mono.
function readWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  let channels = 1;
  let rate = 44100;
  while (at + 8 <= bytes.length) {
    const id = String.fromCharCode(...bytes.subarray(at, at + 4));
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ') {
      channels = view.getUint16(at + 10, true);
      rate = view.getUint32(at + 12, true);
    } else if (id === 'data') {
      const frames = Math.floor(Math.min(size, bytes.length - at - 8) / (2 * channels));
      const mono = new Float32Array(frames);
      for (let i = 0; i < frames; i++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) sum += view.getInt16(at + 8 + 2 * (i * channels + c), true);
        mono[i] = sum / channels / 32768;
      }
      return { mono, rate };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

function essentiaAnalysis(essentia, x, rate) {
  const signal = essentia.arrayToVector(x);
  const rhythm = essentia.RhythmExtractor2013(signal, 208, RHYTHM, 40);
  const key = essentia.KeyExtractor(signal);
  // Beat-synchronous chords from frame-wise HPCP, essentia's own chord pipeline.
  const hop = 2048;
  const frames = essentia.FrameGenerator(x, 4096, hop);
  const pcp = new essentia.module.VectorVectorFloat();
  for (let f = 0; f < frames.size(); f++) {
    const w = essentia.Windowing(frames.get(f), true, 4096, 'blackmanharris62');
    const s = essentia.Spectrum(w.frame);
    const p = essentia.SpectralPeaks(s.spectrum, 0, 5000, 100, 40, 'magnitude', rate);
    const h = essentia.HPCP(p.frequencies, p.magnitudes);
    pcp.push_back(h.hpcp);
    for (const v of [w.frame, s.spectrum, p.frequencies, p.magnitudes, h.hpcp]) v.delete();
  }
  const chords = essentia.ChordsDetectionBeats(pcp, rhythm.ticks, 'interbeat_median', hop, rate);
  const ticks = Array.from(essentia.vectorToArray(rhythm.ticks));
  const labels = [];
  for (let i = 0; i < chords.chords.size(); i++) labels.push(chords.chords.get(i));
  const out = { bpm: rhythm.bpm, beats: ticks, chordTimes: ticks, chords: labels, key: `${key.key} ${key.scale}` };
  for (const v of [signal, frames, pcp, rhythm.ticks, rhythm.estimates, rhythm.bpmIntervals,
    chords.chords, chords.strength]) v?.delete?.();
  return out;
}

await loadEngine();
const essentia = new Essentia(EssentiaWASM);
for (const file of readdirSync(audioDir).filter((f) => f.endsWith('.wav')).sort()) {
  const name = file.replace(/\.wav$/, '');
  const { mono, rate } = readWav(readFileSync(join(audioDir, file)));
  let t0;
  for (const [vocabulary, suffix] of [['standard', ''], ['extended', '-ext']]) {
    t0 = performance.now();
    const ours = await Analyzer.analyze(mono, rate, { vocabulary });
    writeFileSync(join(outDir, `${name}.wasm${suffix}.json`), JSON.stringify({ ...ours, seconds: (performance.now() - t0) / 1000 }));
  }
  t0 = performance.now();
  let peer;
  try {
    peer = essentiaAnalysis(essentia, mono, rate);
  } catch (e) {
    peer = { error: String(e?.message ?? e) };
  }
  writeFileSync(join(outDir, `${name}.essentia.json`), JSON.stringify({ ...peer, seconds: (performance.now() - t0) / 1000 }));
  process.stderr.write('.');
}
process.stderr.write('\n');
