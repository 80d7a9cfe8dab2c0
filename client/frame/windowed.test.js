import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { windowedList } from './windowed.js';

// A page without a layout engine: items are 50 px rows, one per line, in a list at the top of
// the page; the window shows 500 px and scrolls by `scroll(y)`.
const ROW = 50;
let scrollY = 0;
const frames = [];

function fakeLayout() {
  const place = (el) => Number(el.getAttribute('aria-posinset') ?? el.getAttribute('aria-rowindex')) - 1;
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function () {
    return place(this) >= 0 ? ROW : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function () {
    return place(this) * ROW;
  });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function () {
    const top = place(this) * ROW - scrollY;
    return { top, bottom: top + ROW, left: 0, right: 100, width: 100, height: ROW };
  });
  vi.stubGlobal('innerHeight', 500);
}
const nextFrame = () => frames.splice(0).forEach((f) => f());
const scroll = (y) => {
  scrollY = y;
  window.dispatchEvent(new Event('scroll'));
};
const item = (n, i) => `<div class="it" tabindex="0" data-i="${i}">${n}</div>`;
const shown = (box) => [...box.querySelectorAll('.it')].map((e) => Number(e.dataset.i));

let box;
beforeEach(() => {
  scrollY = 0;
  frames.length = 0;
  box = document.createElement('div');
  document.body.appendChild(box);
  vi.stubGlobal('requestAnimationFrame', (f) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => {
  box.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('windowedList', () => {
  it('draws the rows near the viewport between spacers holding the rest, and follows the scroll', () => {
    fakeLayout();
    const items = Array.from({ length: 1000 }, (_, i) => `song ${i}`);
    windowedList(box, items, item, { overscanPx: 100 });
    nextFrame();
    // 500 px of 50 px rows, with two rows beyond the edge: rows 0 to 12.
    expect(shown(box)).toEqual(Array.from({ length: 13 }, (_, i) => i));
    const [top, bottom] = box.querySelectorAll('.win-spacer');
    expect(top.style.display).toBe('none');
    expect(bottom.style.height).toBe(`${(1000 - 13) * ROW}px`);
    expect(box.querySelector('.it').getAttribute('aria-setsize')).toBe('1000');

    const kept = box.querySelector('[data-i="10"]');
    scroll(10 * ROW);
    expect(shown(box)[0]).toBe(8);
    expect(box.querySelector('[data-i="10"]')).toBe(kept); // drawn rows are kept, not redrawn
    expect(top.style.height).toBe(`${8 * ROW}px`);

    scroll(1000 * ROW - 500);
    expect(shown(box).at(-1)).toBe(999);
    expect([...box.querySelectorAll('.it')].at(-1).textContent).toBe('song 999');
    expect(bottom.style.display).toBe('none');
  });

  it('keeps the focused row while it is near and draws ahead of focus moving to the edge', () => {
    fakeLayout();
    windowedList(box, Array.from({ length: 500 }, (_, i) => i), item, { overscanPx: 100 });
    nextFrame();
    const edge = box.querySelector('[data-i="12"]');
    edge.focus();
    expect(shown(box).at(-1)).toBeGreaterThanOrEqual(14);
    scroll(30 * ROW);
    expect(shown(box)).toContain(40);
    expect(edge.isConnected).toBe(true);
    expect(document.activeElement).toBe(edge);
  });

  it('puts an item the page changed in place back as it was when it scrolls into view again', () => {
    fakeLayout();
    windowedList(box, Array.from({ length: 500 }, (_, i) => i), item, { overscanPx: 100 });
    nextFrame();
    const deleted = box.querySelector('[data-i="3"]');
    deleted.style.display = 'none';
    const mark = document.createElement('div');
    mark.className = 'deleted-place';
    deleted.after(mark);
    scroll(100 * ROW);
    expect(deleted.isConnected).toBe(false);
    expect(mark.isConnected).toBe(false);
    scroll(0);
    expect(box.querySelector('[data-i="3"]')).toBe(deleted);
    expect(deleted.style.display).toBe('none');
    expect(deleted.nextElementSibling).toBe(mark);
    expect(shown(box).slice(0, 6)).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('draws every item for print and the window again after; a redraw replaces only its own rows', () => {
    fakeLayout();
    const head = document.createElement('div');
    head.setAttribute('role', 'row');
    box.setAttribute('role', 'table');
    box.appendChild(head);
    windowedList(box, Array.from({ length: 300 }, (_, i) => i), item);
    nextFrame();
    expect(box.getAttribute('aria-rowcount')).toBe('301');
    expect(box.querySelector('.it').getAttribute('aria-rowindex')).toBe('2');
    window.dispatchEvent(new Event('beforeprint'));
    expect(shown(box)).toHaveLength(300);
    window.dispatchEvent(new Event('afterprint'));
    nextFrame();
    expect(shown(box).length).toBeLessThan(300);

    windowedList(box, [7, 8], item);
    expect(box.firstElementChild).toBe(head);
    expect(shown(box)).toEqual([0, 1]);
    expect(box.querySelectorAll('.win-spacer')).toHaveLength(0);
  });

  it('without layout draws the whole list', () => {
    windowedList(box, Array.from({ length: 100 }, (_, i) => i), item);
    nextFrame();
    expect(shown(box)).toHaveLength(100);
  });
});
