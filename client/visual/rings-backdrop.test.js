import { afterEach, describe, expect, test, vi } from 'vitest';
import { parseColor, ringsBackdrop, ringsDefaults } from './rings-backdrop.js';

// A WebGL2 context that records what is asked of it and compiles everything.
function fakeGL(renderer = 'ANGLE (NVIDIA GeForce GTX 1650)') {
  const calls = [];
  const record = (name) => (...args) => {
    calls.push([name, ...args]);
    return { name };
  };
  const gl = new Proxy(
    {
      calls,
      VERTEX_SHADER: 1,
      FRAGMENT_SHADER: 2,
      COMPILE_STATUS: 3,
      LINK_STATUS: 4,
      ARRAY_BUFFER: 5,
      STATIC_DRAW: 6,
      FLOAT: 7,
      BLEND: 8,
      SRC_ALPHA: 9,
      ONE_MINUS_SRC_ALPHA: 10,
      COLOR_BUFFER_BIT: 11,
      TRIANGLE_STRIP: 12,
      getShaderParameter: () => true,
      getProgramParameter: () => true,
      getAttribLocation: () => 0,
      getUniformLocation: (_p, name) => name,
      getExtension: () => null,
      RENDERER: 13,
      getParameter: (p) => (p === 13 ? renderer : null),
    },
    { get: (t, k) => (k in t ? t[k] : record(k)) },
  );
  return gl;
}

let gl;
function installContext(kind = 'webgl2', renderer = undefined) {
  gl = fakeGL(renderer);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation((type) => (type === kind ? gl : null));
}

function container(w = 200, h = 100) {
  const el = document.createElement('div');
  Object.defineProperty(el, 'clientWidth', { value: w });
  Object.defineProperty(el, 'clientHeight', { value: h });
  document.body.appendChild(el);
  return el;
}

const uniform = (name) => gl.calls.filter((c) => c[1] === name).at(-1);

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('ringsBackdrop', () => {
  test('null without a container, without WebGL, or with WebGL1 only', () => {
    expect(ringsBackdrop(null)).toBe(null);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    expect(ringsBackdrop(container())).toBe(null);
    vi.restoreAllMocks();
    installContext('webgl');
    const el = container();
    expect(ringsBackdrop(el)).toBe(null);
    expect(el.querySelector('canvas')).toBe(null);
  });

  test('a 0 × 0 container draws into a 1 × 1 buffer', () => {
    installContext();
    const dispose = ringsBackdrop(container(0, 0));
    expect([dispose.canvas.width, dispose.canvas.height]).toEqual([1, 1]);
    expect(uniform('uResolution').slice(2)).toEqual([1, 1]);
    expect(gl.calls.some((c) => c[0] === 'drawArrays')).toBe(true);
    dispose();
  });

  test('the pixel ratio is capped at 2', () => {
    installContext();
    vi.spyOn(window, 'devicePixelRatio', 'get').mockReturnValue(3);
    const dispose = ringsBackdrop(container(200, 100));
    expect([dispose.canvas.width, dispose.canvas.height]).toEqual([400, 200]);
    expect(dispose.canvas.style.cssText).toContain('pointer-events: none');
    dispose();
  });

  test('ring count is capped at 10; options and the playing look apply from the next frame', () => {
    installContext();
    const frames = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => frames.push(fn));
    const dispose = ringsBackdrop(container(), { ringCount: 12, speed: 0.35, opacity: 0.55 });
    expect(uniform('uRingCount')[2]).toBe(10);
    expect(uniform('uTime')[2]).toBeCloseTo(0.016 * 0.35, 9);
    dispose.setPlaying(true);
    frames.shift()(2000);
    expect(uniform('uTime')[2]).toBeCloseTo(2, 9);
    expect(uniform('uOpacity')[2]).toBe(1);
    dispose.setPlaying(false);
    frames.shift()(2000);
    expect(uniform('uTime')[2]).toBeCloseTo(0.7, 9);
    expect(uniform('uOpacity')[2]).toBe(0.55);
    dispose();
  });

  test('blur is set at creation and by setOptions, and cleared at disposal', () => {
    installContext();
    const el = container();
    const dispose = ringsBackdrop(el, { blur: 4 });
    expect(el.style.filter).toBe('blur(4px)');
    dispose.setOptions({ blur: 0 });
    expect(el.style.filter).toBe('none');
    dispose();
    expect(el.style.filter).toBe('');
  });

  test('disposing twice leaves no listener, no frame and no canvas', () => {
    installContext();
    const el = container();
    const added = vi.spyOn(el, 'addEventListener');
    const removed = vi.spyOn(el, 'removeEventListener');
    const winAdded = vi.spyOn(window, 'addEventListener');
    const winRemoved = vi.spyOn(window, 'removeEventListener');
    const cancel = vi.spyOn(window, 'cancelAnimationFrame');
    const dispose = ringsBackdrop(el);
    dispose();
    expect(() => dispose()).not.toThrow();
    expect(removed.mock.calls.map((c) => c[0]).sort()).toEqual(added.mock.calls.map((c) => c[0]).sort());
    expect(winRemoved.mock.calls.filter((c) => c[0] === 'resize')).toHaveLength(winAdded.mock.calls.filter((c) => c[0] === 'resize').length);
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(el.querySelector('canvas')).toBe(null);
  });

  describe('motion', () => {
    const draws = () => gl.calls.filter((c) => c[0] === 'drawArrays').length;
    function frames() {
      const queue = [];
      vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => queue.push(fn));
      // Runs the next frames at the given times (ms), each one asking for the next.
      return (...times) => times.forEach((t) => queue.shift()?.(t));
    }

    test.each([
      ['ANGLE (NVIDIA GeForce GTX 1650)', 'animated'],
      ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)', 'low'],
      ['llvmpipe (LLVM 15.0.6, 256 bits)', 'low'],
      ['Mesa Intel(R) UHD Graphics 620', 'animated'],
    ])('%s draws %s', (renderer, motion) => {
      installContext('webgl2', renderer);
      const dispose = ringsBackdrop(container());
      expect(dispose.motion).toBe(motion);
      dispose();
    });

    test('where the renderer is not named, a slow first draw means software', () => {
      // WebKit answers a generic renderer name; a draw read back after 10 ms is no GPU's.
      installContext('webgl2', 'Apple GPU');
      let now = 0;
      vi.spyOn(performance, 'now').mockImplementation(() => now);
      const readPixels = gl.readPixels;
      gl.readPixels = (...args) => {
        now += 10;
        return readPixels(...args);
      };
      const dispose = ringsBackdrop(container(200, 100));
      expect(dispose.motion).toBe('low');
      expect(dispose.canvas.dataset.motion).toBe('low');
      expect([dispose.canvas.width, dispose.canvas.height]).toEqual([100, 50]);
      dispose();
    });

    test('in software the rings are drawn four times a second at half resolution', () => {
      installContext('webgl2', 'SwiftShader');
      const run = frames();
      const dispose = ringsBackdrop(container(200, 100));
      expect([dispose.canvas.width, dispose.canvas.height]).toEqual([100, 50]);
      const first = draws();
      run(...Array.from({ length: 60 }, (_, i) => 1000 + i * 16.7));
      expect(draws() - first).toBe(4);
      expect(dispose.motion).toBe('low');
      // Rings as wide on screen as at full resolution.
      expect(uniform('uLineThickness')[2]).toBe(ringsDefaults.lineThickness / 2);
      dispose();
    });

    test('frames that keep coming late step the backdrop down to a still frame', () => {
      installContext();
      const run = frames();
      const dispose = ringsBackdrop(container());
      run(...Array.from({ length: 61 }, (_, i) => i * 40));
      expect(dispose.motion).toBe('low');
      run(...Array.from({ length: 61 }, (_, i) => 3000 + i * 40));
      expect(dispose.motion).toBe('still');
      dispose();
    });

    test('a page drawing a few frames a second steps down within seconds, a smooth one never', () => {
      installContext();
      const run = frames();
      const dispose = ringsBackdrop(container());
      run(...Array.from({ length: 600 }, (_, i) => 1000 + i * 16.7));
      expect(dispose.motion).toBe('animated');
      // Four frames a second: a 60-frame window would take fifteen seconds.
      run(...Array.from({ length: 10 }, (_, i) => 12000 + i * 250));
      expect(dispose.motion).toBe('low');
      dispose();
    });

    test('with reduced motion one still frame, drawn again only when the look changes', () => {
      installContext();
      vi.spyOn(window, 'matchMedia').mockImplementation((q) => ({ matches: q === '(prefers-reduced-motion: reduce)' }));
      const run = frames();
      const dispose = ringsBackdrop(container());
      expect(dispose.motion).toBe('still');
      run(100, 116, 132);
      const settled = draws();
      run(148, 164);
      expect(draws()).toBe(settled);
      dispose.setPlaying(false);
      run(180);
      expect(draws()).toBe(settled + 1);
      expect(uniform('uOpacity')[2]).toBe(0.55);
      dispose();
    });
  });

  test('colours parse from hex texts', () => {
    expect(parseColor('#2ecc71').map((v) => Math.round(v * 255))).toEqual([46, 204, 113]);
    expect(parseColor('#fff')).toEqual([1, 1, 1]);
  });
});
