import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawInBatches } from './batches.js';

const item = (n) => `<i>${n}</i>`;

// An observer the test drives: `reach()` tells every watcher that its target is in view.
function fakeObserver() {
  const watchers = [];
  class Observer {
    constructor(callback) {
      this.callback = callback;
      this.targets = new Set();
      watchers.push(this);
    }
    observe(t) {
      this.targets.add(t);
    }
    unobserve(t) {
      this.targets.delete(t);
    }
    disconnect() {
      this.targets.clear();
    }
  }
  Observer.reach = () => {
    for (const w of watchers) if (w.targets.size) w.callback([...w.targets].map((target) => ({ target, isIntersecting: true })));
  };
  Observer.watching = () => watchers.reduce((n, w) => n + w.targets.size, 0);
  return Observer;
}

afterEach(() => vi.unstubAllGlobals());

describe('drawInBatches', () => {
  it('draws a batch at once and the next ones as the end comes into reach, then stops watching', () => {
    const Observer = fakeObserver();
    vi.stubGlobal('IntersectionObserver', Observer);
    const box = document.createElement('div');
    drawInBatches(box, Array.from({ length: 25 }, (_, i) => i), item, { batch: 10 });
    expect(box.querySelectorAll('i')).toHaveLength(10);
    expect(box.lastElementChild.className).toBe('batch-sentinel');
    Observer.reach();
    expect(box.querySelectorAll('i')).toHaveLength(20);
    Observer.reach();
    expect([...box.querySelectorAll('i')].map((e) => e.textContent).slice(-3)).toEqual(['22', '23', '24']);
    expect(box.querySelector('.batch-sentinel')).toBeNull();
    expect(Observer.watching()).toBe(0);
  });

  it('redrawing replaces what was there and ends the old watch; an empty list leaves nothing', () => {
    const Observer = fakeObserver();
    vi.stubGlobal('IntersectionObserver', Observer);
    const box = document.createElement('div');
    drawInBatches(box, [1, 2, 3], item, { batch: 2 });
    expect(Observer.watching()).toBe(1);
    drawInBatches(box, [], item);
    expect(box.childElementCount).toBe(0);
    expect(Observer.watching()).toBe(0);
  });

  it('without IntersectionObserver draws everything', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const box = document.createElement('div');
    drawInBatches(box, Array.from({ length: 130 }, (_, i) => i), item);
    expect(box.querySelectorAll('i')).toHaveLength(130);
    expect(box.querySelector('.batch-sentinel')).toBeNull();
  });
});
