// Scrolling a long list: one step at a time down the page, as a wheel or a flick would, each
// step the wall time of the page's scroll handling with a forced layout, and the renderer's
// main-thread CPU time (thread ticks) of the whole frame, paint included. Then one jump to the
// very end (the End key), which must show the list's last item.
export async function scrollSteps(page, threadTime, { steps = 40, step = 240 } = {}) {
  await page.evaluate(async () => {
    window.scrollTo(0, 0);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  const wall = [];
  const cpu = [];
  const once = (where) =>
    page.evaluate(async (where) => {
      const t0 = performance.now();
      if (where === 'end') window.scrollTo(0, document.documentElement.scrollHeight);
      else window.scrollBy(0, where);
      // Scroll events come with the next frame; handled here at once, the handling is timed.
      window.dispatchEvent(new Event('scroll'));
      void document.body.offsetHeight;
      const t = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return t;
    }, where);
  for (let i = 0; i < steps; i++) {
    const before = await threadTime();
    wall.push(await once(step));
    cpu.push((await threadTime()) - before);
  }
  const before = await threadTime();
  const jumpWall = await once('end');
  const jumpCpu = (await threadTime()) - before;
  return { wall, cpu, jumpWall, jumpCpu };
}
