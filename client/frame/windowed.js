// Long lists of equal-sized items (song cards, table rows, artist cards) drawn a window at a
// time: only the rows near the viewport exist in the page, between two spacers that hold the
// height of the rest, so a catalogue of thousands of songs costs the same to draw and to
// scroll as a page of twenty. Everything stays reachable: the scrollbar spans the whole list,
// focus moving along the items (Tab, or a page's own arrow keys) brings the next ones in,
// printing draws every item, and each item tells assistive technology its place in the whole.
//
// Without layout (tests without a rendering engine) or before the first item can be measured,
// the list is simply drawn whole.

// Drawn beyond each edge of the viewport, so a quick flick or a focus move finds items there:
// about half a screen, and at least one row.
const OVERSCAN_PX = 480;
// What is drawn before the first measurement: enough to fill a large window.
const FIRST_DRAW = 24;

const lists = new WeakMap();
// Every element a list drew (items and spacers), so drawing anew removes exactly those and
// leaves what the page put there itself (a table's header row).
const ours = new WeakSet();

function spacer() {
  const el = document.createElement('div');
  el.className = 'win-spacer';
  el.setAttribute('aria-hidden', 'true');
  // Spans the whole row when the list is a grid.
  el.style.gridColumn = '1 / -1';
  el.style.display = 'none';
  ours.add(el);
  return el;
}

function setSpacer(el, rows, stride, gap) {
  if (rows <= 0) {
    el.style.display = 'none';
    return;
  }
  el.style.display = '';
  el.style.height = `${Math.max(0, rows * stride - gap)}px`;
}

// Draws `items` into `target` (a grid, a flex column or a plain block whose items are all the
// same height), `itemHtml(item, index)` giving one item's markup with one root element.
// Drawing the same target again replaces the list. Answers a handle: `drawAll()` (printing),
// `rangeShown()` and `stop()`.
export function windowedList(target, items, itemHtml, { overscanPx = OVERSCAN_PX, firstDraw = FIRST_DRAW } = {}) {
  lists.get(target)?.stop();
  const total = items.length;
  for (const el of [...target.children]) if (ours.has(el)) el.remove();
  // Rows of a table (the target, or a body inside one) count their place among the table's
  // rows, its header row included; other items their place in the list.
  const table = target.closest('[role="table"], [role="grid"], [role="treegrid"]');
  const headRows = table ? [...table.querySelectorAll('[role="row"]')].filter((el) => !ours.has(el)).length : 0;
  if (table) table.setAttribute('aria-rowcount', String(total + headRows));

  const top = spacer();
  const bottom = spacer();
  const drawn = new Map(); // index → element
  const indexOf = new WeakMap(); // element → index
  const parked = new Map(); // index → the item as a page changed it, while out of view
  const state = { start: 0, end: 0, stride: 0, columns: 1, gap: 0, whole: false, stopped: false, frame: 0 };
  target.append(top, bottom);

  const annotate = (el, i) => {
    if (table) el.setAttribute('aria-rowindex', String(i + 1 + headRows));
    else {
      el.setAttribute('aria-posinset', String(i + 1));
      el.setAttribute('aria-setsize', String(total));
    }
    drawn.set(i, el);
    indexOf.set(el, i);
    ours.add(el);
  };
  // The elements of items [from, to): parked ones as the page left them, the rest parsed in
  // runs.
  const make = (from, to) => {
    const out = [];
    let i = from;
    while (i < to) {
      const kept = parked.get(i);
      if (kept) {
        parked.delete(i);
        drawn.set(i, kept.firstElementChild);
        out.push(...kept.children);
        i++;
        continue;
      }
      let html = '';
      let j = i;
      for (; j < to && !parked.has(j); j++) html += itemHtml(items[j], j);
      // Parsed by this document (a template's content belongs to another one, and moving its
      // nodes over costs more than parsing them here).
      const box = document.createElement('div');
      box.innerHTML = html;
      const made = [...box.children];
      made.forEach((el, k) => annotate(el, i + k));
      out.push(...made);
      i = j;
    }
    return out;
  };

  // Shows items [start, end): keeps the ones already drawn (so focus and hover survive), adds
  // the missing ones on either side, removes the rest.
  const show = (start, end) => {
    start = Math.max(0, Math.min(start, total));
    end = Math.max(start, Math.min(end, total));
    if (start === state.start && end === state.end && drawn.size === end - start) return;
    for (const [i, el] of drawn) {
      if (i < start || i >= end) {
        // An item the page changed in place (a deleted song hidden, a mark holding its place
        // beside it) is kept as the page left it and put back when it comes into view again.
        if (el.nextElementSibling && !ours.has(el.nextElementSibling)) {
          const kept = document.createDocumentFragment();
          const beside = [];
          for (let n = el.nextElementSibling; n && !ours.has(n); n = n.nextElementSibling) beside.push(n);
          kept.append(el, ...beside);
          parked.set(i, kept);
        } else {
          el.remove();
        }
        drawn.delete(i);
      }
    }
    const keptFrom = Math.max(start, state.start);
    const keptTo = Math.min(end, state.end);
    if (keptFrom < keptTo) {
      drawn.get(keptFrom).before(...make(start, keptFrom));
      bottom.before(...make(keptTo, end));
    } else {
      bottom.before(...make(start, end));
    }
    state.start = start;
    state.end = end;
    if (state.stride) {
      const rowsAbove = Math.floor(start / state.columns);
      const rowsBelow = Math.ceil(total / state.columns) - Math.ceil(end / state.columns);
      setSpacer(top, rowsAbove, state.stride, state.gap);
      setSpacer(bottom, rowsBelow, state.stride, state.gap);
    }
  };

  const drawAll = () => {
    state.whole = true;
    setSpacer(top, 0);
    setSpacer(bottom, 0);
    show(0, total);
  };

  // Row height and columns from the items drawn: the first row's items share one top, and
  // the next row starts one stride below (gaps and margins included).
  // Slots are what takes a place in the layout: drawn items, and what a page put in place of
  // one (the mark of a deleted song); hidden items take none.
  const firstSlots = (n) => {
    const out = [];
    for (let el = top.nextElementSibling; el && el !== bottom && out.length < n; el = el.nextElementSibling) {
      if (el.offsetHeight) out.push(el);
    }
    return out;
  };
  const measure = () => {
    const slots = firstSlots(64);
    if (!slots.length) return false;
    const y = slots[0].offsetTop;
    const height = slots[0].offsetHeight;
    let columns = 0;
    let nextRowTop = null;
    for (const el of slots) {
      if (el.offsetTop === y) columns++;
      else {
        nextRowTop = el.offsetTop;
        break;
      }
    }
    state.columns = Math.max(1, columns);
    state.gap = nextRowTop !== null ? Math.max(0, nextRowTop - y - height) : parseFloat(getComputedStyle(target).rowGap) || 0;
    state.stride = height + state.gap;
    return state.stride > 0;
  };

  const update = () => {
    state.frame = 0;
    if (state.stopped || state.whole) return;
    if (!target.isConnected) return;
    state.connected = true;
    if (!state.stride && !measure()) {
      drawAll();
      return;
    }
    const anchor = firstSlots(1)[0];
    if (!anchor) return;
    const origin = anchor.getBoundingClientRect().top - Math.floor(state.start / state.columns) * state.stride;
    const view = window.innerHeight || document.documentElement.clientHeight;
    const overscan = overscanRows();
    const firstRow = Math.floor(-origin / state.stride) - overscan;
    const lastRow = Math.floor((view - origin) / state.stride) + overscan;
    let start = Math.max(0, firstRow) * state.columns;
    let end = (Math.max(0, lastRow) + 1) * state.columns;
    // The focused item stays drawn while it is near, so typing keys on it never drops focus.
    const focused = itemIndex(document.activeElement);
    if (focused !== undefined && Math.abs(focused - start) < 400 && Math.abs(focused - end) < 400) {
      start = Math.min(start, Math.floor(focused / state.columns) * state.columns);
      end = Math.max(end, focused + 1);
    }
    show(start, end);
  };
  const overscanRows = () => Math.max(1, Math.ceil(overscanPx / state.stride));
  // The index of the drawn item holding `el`, if any.
  const itemIndex = (el) => {
    for (let node = el; node && node !== target; node = node.parentElement) {
      if (indexOf.has(node)) return indexOf.get(node);
    }
    return undefined;
  };
  const soon = () => {
    if (!state.frame && !state.stopped) state.frame = requestAnimationFrame(update);
  };
  // A scroll event comes once per frame already: the window follows in that same frame.
  const onScroll = () => {
    if (!target.isConnected) {
      if (state.connected) stop();
      return;
    }
    update();
  };
  const onResize = () => {
    state.stride = 0;
    soon();
  };
  // Focus arriving on the last drawn item (Tab, arrow keys) draws the rows after it before
  // the next key press, not a frame later.
  const onFocus = (e) => {
    if (state.whole || !state.stride) return;
    const i = itemIndex(e.target);
    if (i === undefined) return;
    const reach = overscanRows() * state.columns;
    if (i - state.start < reach || state.end - i <= reach) {
      show(Math.max(0, Math.min(state.start, i - reach)), Math.max(state.end, i + 1 + reach));
    }
  };
  const print = window.matchMedia?.('print');
  const onPrintMedia = (e) => (e.matches ? drawAll() : afterPrint());
  const afterPrint = () => {
    if (!state.whole || state.stopped) return;
    state.whole = false;
    state.stride = 0;
    soon();
  };

  function stop() {
    if (state.stopped) return;
    state.stopped = true;
    if (state.frame) cancelAnimationFrame(state.frame);
    window.removeEventListener('scroll', onScroll);
    window.removeEventListener('resize', onResize);
    window.removeEventListener('beforeprint', drawAll);
    window.removeEventListener('afterprint', afterPrint);
    print?.removeEventListener?.('change', onPrintMedia);
    target.removeEventListener('focusin', onFocus);
    lists.delete(target);
  }

  show(0, Math.min(total, firstDraw));
  const handle = { drawAll, stop, rangeShown: () => [state.start, state.end], total };
  lists.set(target, handle);
  if (total <= firstDraw || typeof requestAnimationFrame !== 'function') {
    // Short lists are drawn whole; nothing to follow.
    state.whole = true;
    top.remove();
    bottom.remove();
    return handle;
  }
  window.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('resize', onResize, { passive: true });
  window.addEventListener('beforeprint', drawAll);
  window.addEventListener('afterprint', afterPrint);
  print?.addEventListener?.('change', onPrintMedia);
  target.addEventListener('focusin', onFocus);
  soon();
  return handle;
}
