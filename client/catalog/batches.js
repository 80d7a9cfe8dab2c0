// Drawing long lists a batch at a time: the first batch at once, each next one when the end of
// the list comes within reach of the viewport. Without IntersectionObserver (tests, old
// engines) everything is drawn at once.
export const BATCH_SIZE = 60;

// The observer of each target's last drawing, ended when the target is drawn anew.
const watching = new WeakMap();

export function drawInBatches(target, items, itemHtml, { batch = BATCH_SIZE, reach = '1200px' } = {}) {
  watching.get(target)?.disconnect();
  watching.delete(target);
  let next = 0;
  let observer = null;
  const sentinel = document.createElement('div');
  sentinel.className = 'batch-sentinel';
  sentinel.setAttribute('aria-hidden', 'true');
  target.replaceChildren(sentinel);

  const drawMore = () => {
    const end = Math.min(items.length, next + batch);
    let html = '';
    for (let i = next; i < end; i++) html += itemHtml(items[i], i);
    sentinel.insertAdjacentHTML('beforebegin', html);
    next = end;
    if (next >= items.length) {
      observer?.disconnect();
      sentinel.remove();
    }
  };

  const Observer = globalThis.IntersectionObserver;
  if (typeof Observer !== 'function') {
    while (next < items.length) drawMore();
    sentinel.remove();
    return target;
  }
  drawMore();
  if (next < items.length) {
    observer = new Observer(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        drawMore();
        // Observing anew reports the sentinel's current state, so a tall window that still
        // shows the end after this batch gets the next one too.
        if (observer && next < items.length) {
          observer.unobserve(sentinel);
          observer.observe(sentinel);
        }
      },
      { rootMargin: `${reach} 0px` },
    );
    observer.observe(sentinel);
    watching.set(target, observer);
  }
  return target;
}
