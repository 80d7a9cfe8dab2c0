// Installed in the song page by the frames benchmark, in Chromium before the page's own script
// and in the desktop window before the song page is opened. Every animation-frame callback the
// page asks for is timed and summed per frame: the page's own work in each frame, the frame
// update and the backdrop together. `measureFrames(ms)` then stamps every frame for that long and
// answers the frame intervals and the work of each frame (the benchmark's own stamps left out).
(() => {
  if (window.__frameBench) return;
  const raw = window.requestAnimationFrame.bind(window);
  const bench = (window.__frameBench = { measuring: false, work: new Map(), tick: [] });
  window.requestAnimationFrame = (fn) =>
    raw((t) => {
      if (!bench.measuring) return fn(t);
      const t0 = performance.now();
      try {
        return fn(t);
      } finally {
        bench.work.set(t, (bench.work.get(t) ?? 0) + performance.now() - t0);
      }
    });
  // The frame update's own time (the page calls this probe from its frame loop).
  window.__selvaroFrameProbe = (d) => bench.measuring && bench.tick.push(d);
  window.measureFrames = (ms) =>
    new Promise((resolve) => {
      bench.work.clear();
      bench.tick.length = 0;
      bench.measuring = true;
      const stamps = [];
      const end = performance.now() + ms;
      const stamp = (t) => {
        stamps.push(t);
        if (t < end) raw(stamp);
        else {
          bench.measuring = false;
          const canvas = document.querySelector('.cp-rings canvas');
          resolve({
            gaps: stamps.slice(1).map((x, i) => x - stamps[i]),
            work: stamps.map((x) => bench.work.get(x) ?? 0),
            tick: bench.tick.slice(),
            motion: canvas ? canvas.dataset.motion : '',
            buffer: canvas ? `${canvas.width} × ${canvas.height}` : '',
          });
        }
      };
      raw(stamp);
    });
})();
