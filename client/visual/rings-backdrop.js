// A decorative backdrop of glowing concentric rings that expand from the centre of an element,
// drawn in plain WebGL2: one full-size quad and one fragment pass. The creator returns a
// disposer that also carries `setOptions` and `setPlaying`, or null where WebGL2 is missing,
// in which case the page simply goes without.

export const ringsDefaults = Object.freeze({
  color: '#10B981',
  colorTwo: '#10B981',
  ringCount: 6,
  speed: 1,
  attenuation: 10,
  lineThickness: 2,
  baseRadius: 0.35,
  radiusStep: 0.1,
  scaleRate: 0.1,
  opacity: 1,
  blur: 0,
  noiseAmount: 0.1,
  rotation: 0,
  ringGap: 1.5,
  fadeIn: 0.7,
  fadeOut: 0.5,
  followMouse: false,
  mouseInfluence: 0.2,
  hoverScale: 1.2,
  parallax: 0.05,
  clickBurst: false,
});

const VERTEX = `#version 300 es
in vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }`;

const FRAGMENT = `#version 300 es
precision highp float;
uniform float uTime, uAttenuation, uLineThickness, uBaseRadius, uRadiusStep, uScaleRate, uOpacity,
  uNoiseAmount, uRotation, uRingGap, uFadeIn, uFadeOut, uMouseInfluence, uHoverAmount, uHoverScale,
  uParallax, uBurst;
uniform vec2 uResolution, uMouse;
uniform vec3 uColor, uColorTwo;
uniform int uRingCount;
out vec4 fragColor;
const float CYCLE = 3.45;
const float QUARTER = 1.5707963;

float fade(float t) {
  return t < uFadeIn ? smoothstep(0.0, uFadeIn, t) : 1.0 - smoothstep(uFadeOut, CYCLE - 0.2, t);
}

float ring(vec2 q, float radius, float cut, float phase, float px) {
  float t = mod(uTime + phase, CYCLE);
  float r = radius + t / CYCLE * uScaleRate;
  float d = abs(length(q) - r);
  float a = atan(abs(q.y), abs(q.x)) / QUARTER;
  float th = max(1.0 - a, 0.5) * px * uLineThickness;
  float h = (1.0 - smoothstep(th, th * 1.5, d)) + 1.0;
  d += pow(cut * a, 3.0) * r;
  return h * exp(-uAttenuation * d) * fade(t);
}

void main() {
  vec2 f = gl_FragCoord.xy;
  float px = 1.0 / min(uResolution.x, uResolution.y);
  vec2 p = (f - uResolution * 0.5) * px;
  float c0 = cos(uRotation), s0 = sin(uRotation);
  p = mat2(c0, -s0, s0, c0) * p;
  p -= uMouse * uMouseInfluence;
  p /= mix(1.0, uHoverScale, uHoverAmount) + 0.3 * uBurst;
  vec3 c = vec3(0.0);
  for (int i = 0; i < 10; i++) {
    if (i >= uRingCount) break;
    float fi = float(i);
    vec2 q = p - fi * uParallax * uMouse;
    vec3 rc = mix(uColor, uColorTwo, fi / max(float(uRingCount) - 1.0, 1.0));
    float strength = ring(q, uBaseRadius + fi * uRadiusStep, pow(uRingGap, fi), i == 0 ? 0.0 : 2.95 * fi, px);
    c = mix(c, rc, strength);
  }
  c *= 1.0 + 2.0 * uBurst;
  float n = fract(sin(dot(f + 100.0 * uTime, vec2(12.9898, 78.233))) * 43758.5453);
  c += (n - 0.5) * uNoiseAmount;
  fragColor = vec4(c, max(c.r, max(c.g, c.b)) * uOpacity);
}`;

const FLOAT_UNIFORMS = [
  ['uAttenuation', 'attenuation'],
  ['uLineThickness', 'lineThickness'],
  ['uBaseRadius', 'baseRadius'],
  ['uRadiusStep', 'radiusStep'],
  ['uScaleRate', 'scaleRate'],
  ['uOpacity', 'opacity'],
  ['uNoiseAmount', 'noiseAmount'],
  ['uRingGap', 'ringGap'],
  ['uFadeIn', 'fadeIn'],
  ['uFadeOut', 'fadeOut'],
  ['uHoverScale', 'hoverScale'],
  ['uParallax', 'parallax'],
];

// CSS colour text to linear 0..1 RGB, through a 1 × 1 canvas so every CSS form is understood.
// Parsed colours are kept: the loop asks for the same two texts every frame.
const colourCache = new Map();
let colourCtx = null;
export function parseColor(text) {
  const key = String(text ?? '');
  const hit = colourCache.get(key);
  if (hit) return hit;
  let rgb = [0, 0, 0];
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(key.trim());
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((x) => x + x).join('') : hex[1];
    rgb = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
  } else {
    try {
      colourCtx ??= globalThis.document?.createElement('canvas').getContext('2d') ?? null;
      if (colourCtx) {
        colourCtx.fillStyle = '#000';
        colourCtx.fillStyle = key;
        const m = /^#([0-9a-f]{6})$/i.exec(colourCtx.fillStyle) ?? null;
        const rgba = /rgba?\(([^)]+)\)/.exec(colourCtx.fillStyle);
        if (m) rgb = [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16) / 255);
        else if (rgba) rgb = rgba[1].split(',').slice(0, 3).map((v) => Number(v) / 255);
      }
    } catch {
      // An unreadable colour draws black rather than failing the backdrop.
    }
  }
  if (colourCache.size > 64) colourCache.clear();
  colourCache.set(key, rgb);
  return rgb;
}

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader);
    gl.deleteShader(shader);
    throw new Error(`ring shader: ${log}`);
  }
  return shader;
}

// How the backdrop moves. On a GPU it is redrawn every frame. Where WebGL is drawn in
// software (SwiftShader, llvmpipe and the like: laptops without a usable GPU, any machine
// under Xvfb) a full-rate backdrop costs most of each frame and the chords beside it lag, so
// it is drawn a few times a second at half resolution; if frames still come late it, like the
// system's reduced-motion setting, leaves one still frame.
export const LOW_RATE_MS = 250;
export const LOW_RESOLUTION = 0.5;
const SOFTWARE_RENDERERS = /swiftshader|llvmpipe|softpipe|lavapipe|software|basic render/i;
// Engines that hide the renderer's name (WebKit answers a generic one) are judged by what one
// draw costs, waited for to the end: a GPU draws the panel in well under a millisecond, a
// software rasteriser takes several.
export const SLOW_DRAW_MS = 4;
// Frame intervals over this count as late. The frames seen over WATCH_MS (or WATCH_FRAMES
// frames, whichever comes first) step the backdrop down when LATE_SHARE of them were late;
// counting time as well as frames lets a page that draws only a few frames a second step down
// within a couple of seconds.
const LATE_MS = 25;
const WATCH_FRAMES = 60;
const WATCH_MS = 2000;
const WATCH_MIN_FRAMES = 4;
const LATE_SHARE = 0.2;

export function rendererName(gl) {
  try {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
  } catch {
    return '';
  }
}

// `drawCost` answers the milliseconds of one finished draw; it is asked only when the
// renderer's name does not tell.
export function backdropMotion(gl, win, drawCost = () => 0) {
  let reduced = false;
  try {
    reduced = Boolean(win.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches);
  } catch {
    reduced = false;
  }
  if (reduced) return 'still';
  if (SOFTWARE_RENDERERS.test(rendererName(gl))) return 'low';
  return drawCost() > SLOW_DRAW_MS ? 'low' : 'animated';
}

// The moment of the rings' cycle a still backdrop shows: every ring well inside its fade.
const STILL_TIME_MS = 1700;

export function ringsBackdrop(container, options = {}) {
  if (!container) return null;
  const opts = { ...ringsDefaults, ...options };
  const doc = container.ownerDocument ?? globalThis.document;
  const win = doc.defaultView ?? globalThis;
  const canvas = doc.createElement('canvas');
  let gl = null;
  try {
    gl = canvas.getContext('webgl2', { alpha: true, antialias: false, powerPreference: 'low-power', premultipliedAlpha: false });
  } catch {
    gl = null;
  }
  if (!gl) return null;

  let program;
  let vs;
  let fs;
  let buffer;
  let vao;
  try {
    vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
    fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
    program = gl.createProgram();
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) ?? 'link failed');
    vao = gl.createVertexArray();
    gl.bindVertexArray(vao);
    buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const loc = gl.getAttribLocation(program, 'aPos');
    gl.enableVertexAttribArray(loc);
    gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
  } catch (err) {
    console.error(err);
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return null;
  }
  gl.useProgram(program);
  gl.clearColor(0, 0, 0, 0);
  gl.enable(gl.BLEND);
  gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);

  const u = {};
  for (const name of ['uTime', 'uRotation', 'uMouse', 'uMouseInfluence', 'uHoverAmount', 'uBurst', 'uResolution', 'uColor', 'uColorTwo', 'uRingCount', ...FLOAT_UNIFORMS.map((x) => x[0])]) {
    u[name] = gl.getUniformLocation(program, name);
  }

  canvas.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;pointer-events:none;';
  container.appendChild(canvas);
  const blurred = Number(opts.blur) > 0;
  if (blurred) container.style.filter = `blur(${Number(opts.blur)}px)`;

  const pointer = { x: 0, y: 0, sx: 0, sy: 0 };
  let hoverTarget = 0;
  let hover = 0;
  let burst = 0;
  let raf = 0;
  let disposed = false;
  // Decided once the first frame can be drawn (below).
  let motion = 'animated';
  let lastDraw = -Infinity;
  let lastFrame = 0;
  let watchStart = 0;
  let watched = 0;
  let late = 0;
  let stillRaf = 0;
  // The drawing buffer's share of the full resolution; line widths are kept in full-resolution
  // pixels, so a backdrop drawn smaller keeps rings of the same width on screen.
  let scale = 1;
  const requestStill = () => {
    if (disposed || motion !== 'still' || stillRaf) return;
    stillRaf = win.requestAnimationFrame(() => {
      stillRaf = 0;
      if (!disposed) draw(STILL_TIME_MS);
    });
  };

  const resize = () => {
    if (disposed) return;
    const w = Math.max(1, container.clientWidth || 0);
    const h = Math.max(1, container.clientHeight || 0);
    scale = motion === 'animated' ? 1 : LOW_RESOLUTION;
    const ratio = Math.min(win.devicePixelRatio || 1, 2) * scale;
    canvas.width = Math.max(1, Math.floor(w * ratio));
    canvas.height = Math.max(1, Math.floor(h * ratio));
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.uniform2f(u.uResolution, w * ratio, h * ratio);
    // A resize clears the buffer: a backdrop that is not redrawn every frame draws again.
    if (motion !== 'animated') requestStill();
  };

  const onMove = (e) => {
    const r = container.getBoundingClientRect();
    const w = r.width || 1;
    const h = r.height || 1;
    pointer.x = (e.clientX - r.left) / w - 0.5;
    pointer.y = -((e.clientY - r.top) / h - 0.5);
  };
  const onEnter = () => {
    hoverTarget = 1;
  };
  const onLeave = () => {
    hoverTarget = 0;
    pointer.x = 0;
    pointer.y = 0;
  };
  const onClick = () => {
    if (opts.clickBurst) burst = 1;
  };
  const passive = { passive: true };
  container.addEventListener('pointermove', onMove, passive);
  container.addEventListener('pointerenter', onEnter, passive);
  container.addEventListener('pointerleave', onLeave, passive);
  container.addEventListener('click', onClick, passive);
  win.addEventListener('resize', resize);
  let observer = null;
  if (typeof win.ResizeObserver === 'function') {
    observer = new win.ResizeObserver(resize);
    observer.observe(container);
  }
  resize();

  const draw = (tau) => {
    pointer.sx += (pointer.x - pointer.sx) * 0.08;
    pointer.sy += (pointer.y - pointer.sy) * 0.08;
    hover += (hoverTarget - hover) * 0.08;
    burst *= 0.95;
    if (burst < 0.001) burst = 0;
    gl.uniform1f(u.uTime, tau * 0.001 * Number(opts.speed));
    for (const [name, key] of FLOAT_UNIFORMS) gl.uniform1f(u[name], Number(opts[key]));
    gl.uniform1f(u.uLineThickness, Number(opts.lineThickness) * scale);
    gl.uniform1f(u.uRotation, (Number(opts.rotation) * Math.PI) / 180);
    gl.uniform2f(u.uMouse, pointer.sx, pointer.sy);
    gl.uniform1f(u.uMouseInfluence, opts.followMouse ? Number(opts.mouseInfluence) : 0);
    gl.uniform1f(u.uHoverAmount, hover);
    gl.uniform1f(u.uBurst, opts.clickBurst ? burst : 0);
    gl.uniform3fv(u.uColor, parseColor(opts.color));
    gl.uniform3fv(u.uColorTwo, parseColor(opts.colorTwo));
    gl.uniform1i(u.uRingCount, Math.max(0, Math.min(10, Math.floor(Number(opts.ringCount) || 0))));
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  };
  // Watches how late frames come; too many late ones step the backdrop down a level.
  const watch = (tau) => {
    if (!lastFrame) {
      lastFrame = tau;
      watchStart = tau;
      return;
    }
    if (tau - lastFrame > LATE_MS) late++;
    lastFrame = tau;
    watched++;
    if (watched < WATCH_FRAMES && (tau - watchStart < WATCH_MS || watched < WATCH_MIN_FRAMES)) return;
    if (late >= watched * LATE_SHARE) {
      motion = motion === 'animated' ? 'low' : 'still';
      canvas.dataset.motion = motion;
      resize();
    }
    watchStart = tau;
    watched = 0;
    late = 0;
  };
  // One draw at the animated resolution, waited for to the end by reading a pixel back. The
  // first draw is not timed: many drivers finish compiling the program only then.
  const drawCost = () => {
    const pixel = new Uint8Array(4);
    try {
      draw(16);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      const t0 = win.performance?.now?.() ?? Date.now();
      draw(16);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      return (win.performance?.now?.() ?? Date.now()) - t0;
    } catch {
      return 0;
    }
  };
  motion = backdropMotion(gl, win, drawCost);
  // Shown on the canvas for whoever inspects the page (and the benchmarks).
  canvas.dataset.motion = motion;
  if (motion !== 'animated') resize();
  const loop = (tau) => {
    raf = 0;
    if (disposed) return;
    if (motion === 'animated') draw(tau);
    else if (motion === 'low' && tau - lastDraw >= LOW_RATE_MS) {
      lastDraw = tau;
      draw(tau);
    }
    if (motion === 'still') return requestStill();
    watch(tau);
    raf = win.requestAnimationFrame(loop);
  };
  if (motion === 'still') {
    draw(STILL_TIME_MS);
  } else {
    draw(16);
    raf = win.requestAnimationFrame(loop);
  }

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    win.cancelAnimationFrame(raf);
    if (stillRaf) win.cancelAnimationFrame(stillRaf);
    observer?.disconnect();
    win.removeEventListener('resize', resize);
    container.removeEventListener('pointermove', onMove, passive);
    container.removeEventListener('pointerenter', onEnter, passive);
    container.removeEventListener('pointerleave', onLeave, passive);
    container.removeEventListener('click', onClick, passive);
    try {
      canvas.remove();
    } catch {
      // Already gone with its container.
    }
    gl.deleteBuffer(buffer);
    gl.deleteVertexArray(vao);
    gl.deleteProgram(program);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    if (blurred) container.style.filter = '';
  };
  dispose.setOptions = (partial = {}) => {
    Object.assign(opts, partial);
    requestStill();
    if ('blur' in partial) {
      const b = Number(partial.blur);
      container.style.filter = b > 0 ? `blur(${b}px)` : 'none';
    }
  };
  dispose.setPlaying = (playing) => {
    dispose.setOptions(playing ? { speed: 1, opacity: 1 } : { speed: 0.35, opacity: 0.55 });
  };
  dispose.options = opts;
  Object.defineProperty(dispose, 'motion', { get: () => motion });
  dispose.canvas = canvas;
  return dispose;
}
