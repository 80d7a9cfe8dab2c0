// The audio worklet that plays the recording transposed: the media element's sound runs through
// the engine's pitch processor (shift.wasm), compiled here from the bytes the page sends.
//
// Self-contained on purpose: a worklet module is loaded as it is, outside the bundle.
//
// Two streams of the processor take turns. Whenever the pitch scale changes, or processing
// starts, a fresh stream is started from the last moments of input kept in a history ring (so
// it has sound at once, already late by exactly its latency) and the output crossfades to it.
// Stopping crossfades back to the plain input. No gap, no click; the heard position moves by
// the difference of the latencies, which the page's clock reads from the messages below.
//
// Messages in:  { scale, active }  the pitch scale to apply, and whether to apply any.
// Messages out: { ready, latency } once the processor runs, and { latency } on every change:
//               the delay of what is heard, in seconds (0 while bypassed);
//               { error } when the processor cannot start (the sound then passes unchanged).

const BLOCK = 128;
const HISTORY = 16384; // frames of input kept, more than any latency of the processor
const FADE = 1024; // frames of crossfade, about 21 ms

// The engine never performs I/O; its few system imports answer "bad descriptor".
function systemImports(module) {
  const imports = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.kind !== 'function') continue;
    imports[entry.module] ??= {};
    imports[entry.module][entry.name] = () => 8;
  }
  return imports;
}

// The processing core without the worklet around it, so tests can drive it in Node.
export function createShiftCore(bytes, sampleRate) {
  const module = new WebAssembly.Module(bytes);
  const x = new WebAssembly.Instance(module, systemImports(module)).exports;
  const streams = [0, 1].map(() => {
    const h = x.sv_shift_create(sampleRate, 2, BLOCK);
    if (!h) throw new Error('the pitch processor refused this sample rate');
    return { h, latency: 0 };
  });
  const history = [new Float32Array(HISTORY), new Float32Array(HISTORY)];
  let written = 0; // frames of input seen
  let current = -1; // index of the stream heard, -1 when bypassed
  let previous = -2; // what is faded out: a stream, -1 for the plain input, -2 nothing
  let fade = 0; // frames of crossfade left
  let underruns = 0;
  const scratch = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
  const mixed = [new Float32Array(BLOCK), new Float32Array(BLOCK)];

  const view = (ptr, n) => new Float32Array(x.memory.buffer, ptr, n);

  function feed(stream, left, right, n) {
    view(x.sv_shift_input(stream.h, 0), n).set(left.subarray(0, n));
    view(x.sv_shift_input(stream.h, 1), n).set(right.subarray(0, n));
    x.sv_shift_process(stream.h, n);
  }

  // A stream started from history: fed the last `latency` frames it will need, so its output
  // is the input of that long ago.
  function start(index, scale) {
    const s = streams[index];
    x.sv_shift_reset(s.h);
    if (!x.sv_shift_set_pitch(s.h, scale)) return false;
    s.latency = x.sv_shift_latency(s.h);
    const back = Math.min(s.latency, written, HISTORY - BLOCK);
    // Silence stands for input from before the start.
    let pad = s.latency - back;
    while (pad > 0) {
      const n = Math.min(BLOCK, pad);
      scratch[0].fill(0, 0, n);
      scratch[1].fill(0, 0, n);
      feed(s, scratch[0], scratch[1], n);
      pad -= n;
    }
    for (let done = 0; done < back; ) {
      const n = Math.min(BLOCK, back - done);
      for (let i = 0; i < n; i++) {
        const at = (written - back + done + i) % HISTORY;
        scratch[0][i] = history[0][at];
        scratch[1][i] = history[1][at];
      }
      feed(s, scratch[0], scratch[1], n);
      done += n;
    }
    return true;
  }

  function pull(stream, out, n) {
    const got = x.sv_shift_retrieve(stream.h, n);
    if (got < n) underruns++;
    out[0].set(view(x.sv_shift_output(stream.h, 0), got));
    out[1].set(view(x.sv_shift_output(stream.h, 1), got));
    out[0].fill(0, got, n);
    out[1].fill(0, got, n);
  }

  return {
    // The delay of what is heard now, in frames.
    get latency() {
      return current >= 0 ? streams[current].latency : 0;
    },
    get underruns() {
      return underruns;
    },
    get active() {
      return current >= 0;
    },
    // Applies a setting; returns false when the scale is refused (nothing changes then).
    set(scale, active) {
      if (!active) {
        if (current >= 0) {
          previous = current;
          current = -1;
          fade = FADE;
        }
        return true;
      }
      const next = current === 0 ? 1 : 0;
      if (!start(next, scale)) return false;
      previous = current;
      current = next;
      fade = FADE;
      return true;
    },
    // One block: left/right in (right may be the left again for mono), outL/outR out.
    process(left, right, outL, outR) {
      const n = left.length;
      for (let i = 0; i < n; i++) {
        const at = (written + i) % HISTORY;
        history[0][at] = left[i];
        history[1][at] = right[i];
      }
      written += n;
      const out = [outL, outR];
      if (current >= 0) {
        feed(streams[current], left, right, n);
        pull(streams[current], out, n);
      } else {
        outL.set(left);
        outR.set(right);
      }
      if (fade > 0 && previous > -2) {
        if (previous >= 0) {
          feed(streams[previous], left, right, n);
          pull(streams[previous], mixed, n);
        } else {
          mixed[0].set(left);
          mixed[1].set(right);
        }
        // Equal-power crossfade from what was heard to what is heard now.
        for (let i = 0; i < n; i++) {
          const t = Math.max(0, fade - i) / FADE;
          const gOld = Math.sin((t * Math.PI) / 2);
          const gNew = Math.cos((t * Math.PI) / 2);
          outL[i] = outL[i] * gNew + mixed[0][i] * gOld;
          outR[i] = outR[i] * gNew + mixed[1][i] * gOld;
        }
        fade = Math.max(0, fade - n);
        if (fade === 0) previous = -2;
      }
    },
  };
}

if (typeof registerProcessor === 'function') {
  registerProcessor(
    'selvaro-shift',
    class extends AudioWorkletProcessor {
      constructor(options) {
        super();
        this.core = null;
        // Silence for a block without input (the element paused), made once: nothing is
        // allocated while audio runs.
        this.silence = new Float32Array(BLOCK);
        try {
          this.core = createShiftCore(options.processorOptions.bytes, sampleRate);
          this.port.postMessage({ ready: true, latency: 0 });
        } catch (err) {
          this.port.postMessage({ error: String(err?.message ?? err) });
        }
        this.port.onmessage = (e) => {
          if (!this.core) return;
          const { scale, active } = e.data ?? {};
          if (!this.core.set(Number(scale), !!active)) {
            this.port.postMessage({ error: `pitch scale ${scale} refused` });
          }
          this.port.postMessage({ latency: this.core.latency / sampleRate });
        };
      }

      process(inputs, outputs) {
        const input = inputs[0] ?? [];
        const output = outputs[0];
        if (!output?.length) return true;
        const outL = output[0];
        const outR = output[1] ?? output[0];
        const n = outL.length;
        const left = input[0] ?? (n === BLOCK ? this.silence : new Float32Array(n));
        const right = input[1] ?? left;
        if (!this.core) {
          outL.set(left);
          if (outR !== outL) outR.set(right);
          return true;
        }
        this.core.process(left, right, outL, outR);
        return true;
      }
    },
  );
}
