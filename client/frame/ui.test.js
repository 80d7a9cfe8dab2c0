import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  avatar,
  coverArt,
  escapeHtml,
  fnv1a,
  formatCount,
  formatDuration,
  fromHtml,
  openMenu,
  openModal,
  songCover,
  toast,
} from './ui.js';
import { ICONS, icon } from './icons.js';

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
});
afterEach(() => vi.useRealTimers());

describe('escapeHtml', () => {
  it.each([
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [`<script>alert("x")</script> & 'y'`, '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;y&#39;'],
  ])('%s', (value, expected) => expect(escapeHtml(value)).toBe(expected));

  it('keeps hostile text inert when it goes through markup', () => {
    const el = fromHtml(`<p title="${escapeHtml('" onmouseover="x')}">${escapeHtml('<img src=x onerror=alert(1)>')}</p>`);
    expect(el.attributes).toHaveLength(1);
    expect(el.querySelector('img')).toBeNull();
  });
});

describe('formatting', () => {
  it.each([
    [59.6, '1:00'],
    [-3, '0:00'],
    [undefined, '0:00'],
    [65, '1:05'],
    [3600, '60:00'],
    ['abc', '0:00'],
  ])('formatDuration(%s) = %s', (v, text) => expect(formatDuration(v)).toBe(text));

  it.each([
    [undefined, '0'],
    [999, '999'],
    [1000, '1K'],
    [1040, '1K'],
    [1500, '1.5K'],
    [12345, '12.3K'],
    [999_999, '1000K'],
    [1_200_000, '1.2M'],
    [2_000_000, '2M'],
  ])('formatCount(%s) = %s', (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    ['  ', '?'],
    [undefined, '?'],
    ['blue night sky', 'BN'],
    ['  élise  ', 'É'],
    ['<b>x</b> y', '&lt;Y'],
  ])('avatar(%s) shows %s', (name, shown) => {
    const el = fromHtml(avatar(name, 30));
    expect(el.innerHTML).toBe(shown);
    expect(el.style.fontSize).toBe('11px');
  });
});

// The cover recipe written out with exact 32-bit integer arithmetic, to check the fast version.
function referenceCover(seed, dark) {
  let h = 2166136261n;
  for (let i = 0; i < seed.length; i++) {
    h ^= BigInt(seed.charCodeAt(i));
    h = (h * 16777619n) % 4294967296n;
  }
  const sh = (n) => BigInt.asIntN(32, h) >> BigInt(n);
  const s = h % 360n;
  const a = (s + 40n + (sh(8) % 80n)) % 360n;
  return {
    id: `g${h % 99999n}${dark ? 'b' : ''}`,
    cx: `${20n + (sh(4) % 60n)}%`,
    cy: `${20n + (sh(9) % 60n)}%`,
    c1: [sh(3) % 100n, sh(11) % 100n, 26n + (sh(7) % 22n)].map(String),
    // A negative radius draws nothing; the cover writes it as 0.
    c2: [sh(13) % 100n, sh(5) % 100n, 10n + (sh(9) % 14n) < 0n ? 0n : 10n + (sh(9) % 14n)].map(String),
    outer: `hsl(${s}, 45%, ${dark ? 16 : 20}%)`,
    inner: `hsl(${a}, 55%, ${dark ? 30 : 34}%)`,
    sign: ['♪', '♫', '♩', '♬'][Number(((sh(6) % 4n) + 4n) % 4n)],
  };
}

function readCover(svg) {
  const el = fromHtml(svg);
  const grad = el.querySelector('radialGradient');
  const [c1, c2] = el.querySelectorAll('circle');
  const stops = el.querySelectorAll('stop');
  return {
    id: grad.id,
    cx: grad.getAttribute('cx'),
    cy: grad.getAttribute('cy'),
    c1: ['cx', 'cy', 'r'].map((k) => c1.getAttribute(k)),
    c2: ['cx', 'cy', 'r'].map((k) => c2.getAttribute(k)),
    outer: stops[1].getAttribute('stop-color'),
    inner: stops[0].getAttribute('stop-color'),
    sign: el.querySelector('text').textContent,
  };
}

describe('coverArt', () => {
  it('hashes with 32-bit FNV-1a', () => {
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('foobar')).toBe(0xbf9cf968);
  });

  // Seeds whose hashes have the top bit set (negative when taken as signed) and clear; "s22"
  // gives the second circle a negative radius.
  it.each(['42Way Maker', 'unknown', 'artistHillsong UNITED', 'curatedSunday Morning', '', '7Été', 's22'])(
    'follows the recipe exactly for %j',
    (seed) => {
      for (const dark of [false, true]) expect(readCover(coverArt(seed, dark))).toEqual(referenceCover(seed, dark));
    },
  );

  it('is the same on every call; dark changes only lightness and the gradient id', () => {
    expect(coverArt('1Amazing Grace')).toBe(coverArt('1Amazing Grace'));
    const light = readCover(coverArt('1Amazing Grace'));
    const dark = readCover(coverArt('1Amazing Grace', true));
    expect({ ...dark, id: light.id, outer: light.outer, inner: light.inner }).toEqual(light);
    expect(dark.id).toBe(`${light.id}b`);
  });

  it('songCover uses the thumbnail, escaped, else the song’s seed', () => {
    const img = fromHtml(songCover({ id: 1, title: 'x', thumbnail: '/t.jpg" onerror="alert(1)' }));
    expect(img.getAttribute('src')).toBe('/t.jpg" onerror="alert(1)');
    expect(img.getAttribute('onerror')).toBeNull();
    expect(songCover({ id: 3, title: 'Abba' })).toBe(coverArt('3Abba'));
    expect(songCover(null)).toBe(coverArt('unknown'));
  });
});

describe('icon', () => {
  it('draws every line 2 px wide at any size; unknown names draw the music note', () => {
    expect(Object.keys(ICONS)).toEqual(expect.arrayContaining(['home', 'heart-fill', 'audio-lines', 'arrow-up-down']));
    const svg = fromHtml(icon('nope', 14, 'big'));
    expect(svg.getAttribute('stroke-width')).toBe('3.429');
    expect(svg.getAttribute('class')).toBe('ic big');
    expect(svg.innerHTML).toBe(fromHtml(icon('music', 14)).innerHTML);
    expect(fromHtml(icon('home')).getAttribute('stroke-width')).toBe('3.000');
  });
});

describe('toast and modal', () => {
  it('stacks toasts, escapes them and removes each after 3.2 s', () => {
    vi.useFakeTimers();
    toast('<b>one</b>');
    toast('two', true);
    const root = document.getElementById('toast-root');
    expect([...root.children].map((t) => [t.className, t.textContent])).toEqual([
      ['toast', '<b>one</b>'],
      ['toast error', 'two'],
    ]);
    vi.advanceTimersByTime(3199);
    expect(root.children).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(root.children).toHaveLength(0);
  });

  it('closes a dialog on the backdrop or a data-close element, not inside the box', () => {
    const backdrop = openModal('<p>Body</p><button data-close><span>x</span></button>');
    backdrop.querySelector('p').click();
    expect(backdrop.isConnected).toBe(true);
    backdrop.querySelector('[data-close] span').click();
    expect(backdrop.isConnected).toBe(false);
    const again = openModal('<p>x</p>');
    again.click();
    expect(again.isConnected).toBe(false);
  });
});

describe('openMenu', () => {
  function anchorAt(left, right, bottom) {
    const a = document.createElement('button');
    a.getBoundingClientRect = () => ({ left, right, top: bottom - 30, bottom, width: right - left, height: 30 });
    document.body.appendChild(a);
    return a;
  }

  it.each([
    ['in the middle', 600, 700, 100, 500],
    ['near the right edge', 1230, 1270, 40, 1280 - 220],
    ['near the left edge', 10, 60, 40, 8],
  ])('placed %s', (_name, left, right, bottom, expectedLeft) => {
    window.innerWidth = 1280;
    const menu = openMenu(anchorAt(left, right, bottom), [{ label: 'A', fn() {} }]);
    expect(menu.style.left).toBe(`${expectedLeft}px`);
    expect(menu.style.top).toBe(`${bottom + 6}px`);
  });

  it('replaces an open menu, runs an item after closing, and closes on an outside click', async () => {
    vi.useFakeTimers();
    const anchor = anchorAt(100, 140, 50);
    openMenu(anchor, [{ label: 'first' }]);
    const fn = vi.fn(() => expect(document.querySelector('.menu-pop')).toBeNull());
    const menu = openMenu(anchor, [{ icon: 'trash', label: '<i>Delete</i>', danger: true, fn }, '-', { label: 'Keep' }]);
    expect(document.querySelectorAll('.menu-pop')).toHaveLength(1);
    expect(menu.querySelector('.menu-item.danger span').textContent).toBe('<i>Delete</i>');
    expect(menu.querySelector('.menu-sep')).not.toBeNull();
    menu.querySelector('.menu-item').click();
    expect(fn).toHaveBeenCalledOnce();

    const second = openMenu(anchor, [{ label: 'x' }]);
    document.body.click(); // the opening click still bubbling: must not close it
    expect(second.isConnected).toBe(true);
    vi.advanceTimersByTime(0);
    document.getElementById('app').click();
    expect(second.isConnected).toBe(false);
  });
});
