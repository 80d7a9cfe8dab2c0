// Times the interface redrawing one address in place, as a click inside the app would: the
// wall time of the route and a forced layout, and the renderer's main-thread CPU time (thread
// ticks), which suffers much less when other work shares the cores.
export async function drawTimer(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const drawOnce = (where) =>
    page.evaluate(async (where) => {
      history.replaceState(null, '', where);
      const t0 = performance.now();
      await window.__route();
      void document.body.offsetHeight;
      const t = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return t;
    }, where);
  return { threadTime, drawOnce };
}
