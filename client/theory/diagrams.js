// Chord pictures as inline SVG markup: a fretboard with dots for guitar and ukulele, a one-octave
// keyboard for the piano. The song player redraws its diagrams on every beat, so its two
// renderers are memoised (256 pictures each); the chord reference and the quiz draw a lighter
// keyboard of their own that is cheap enough to draw afresh. No outside text enters the markup:
// only numbers and the fixed colours below.
import { guitarShape, ukeShape, pianoHands, shapeBass, GUITAR_TUNING, UKE_TUNING } from './voicings.js';
import { parse, tones, name } from './symbols.js';
import { labelLanguage, solfegeNote } from './labels.js';
import { lruMemo } from './lru.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

const GRID = '#4b4b54';
const LIGHT = '#f0f0f0';
const MUTED = '#8a8a93';
const DARK = '#0a0a0b';

// Trim float noise (14 + 66 / 5 * 3 = 53.599999...) so the markup stays short and stable.
const n = (v) => String(Math.round(v * 100) / 100);

// The player's current instrument and its capo belong to the song player; it plugs them in when
// a song page opens. Until then diagrams are for the piano and chords are drawn as given.
let playerView = { instrument: () => 'piano', shapeChord: (symbol) => symbol, capo: () => 0 };

export function bindPlayerView({ instrument, shapeChord, capo } = {}) {
  playerView = {
    instrument: typeof instrument === 'function' ? instrument : () => 'piano',
    shapeChord: typeof shapeChord === 'function' ? shapeChord : (symbol) => symbol,
    capo: typeof capo === 'function' ? capo : () => 0,
  };
}

// Fingers: 1 lies across the barre's fret; the other fretted strings, lowest fret first and then
// by string, take the next fingers, the little finger (4) doubling up when it runs out.
export function fingerNumbers(shape) {
  const out = {};
  if (!shape || !Array.isArray(shape.frets)) return out;
  const fretted = [];
  shape.frets.forEach((f, s) => { if (f >= 1) fretted.push([f, s]); });
  fretted.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const bf = shape.barre && shape.barre.fret > 0 ? shape.barre.fret : 0;
  let next = 1;
  if (bf) {
    for (const [f, s] of fretted) if (f === bf) out[s] = 1;
    next = 2;
  }
  for (const [f, s] of fretted) {
    if (bf && f === bf) continue;
    out[s] = Math.min(next++, 4);
  }
  return out;
}

function fretKey(shape, strings, width, height, fingers, capo = 0) {
  const head = shape
    ? `${shape.frets.join(',')}|${shape.baseFret}|${shape.barre ? `${shape.barre.fret}.${shape.barre.from}.${shape.barre.to}` : '0'}`
    : 'null|null|null';
  return `${head}|${strings}|${width}|${height}|${fingers ? 1 : 0}|${capo | 0}`;
}

const TOP = 22;
const ROW = 18;
const ROWS = 5;

const CAPO = '#f5b942';

// `capo`, when set, marks the capo across the top of the grid with its fret written beside it:
// the shape is fingered behind it, so a player reading "D" knows it sounds higher.
function renderFret(shape, strings, width = 84, height = 100, fingers = false, capo = 0) {
  const open = `<svg xmlns="${SVG_NS}" class="chord-diagram fret-diagram" viewBox="0 0 96 116" width="${n(width)}" height="${n(height)}">`;
  if (!shape || !Array.isArray(shape.frets)) return open + '</svg>';
  const six = strings === 6;
  const left = six ? 14 : 22;
  const gridW = six ? 66 : 50;
  const count = Math.max(2, strings);
  const x = (s) => left + (s * gridW) / (count - 1);
  const bottom = TOP + ROW * ROWS;
  const parts = [open];
  for (let i = 0; i <= ROWS; i++) {
    const y = n(TOP + ROW * i);
    const nut = i === 0 && shape.baseFret === 1;
    parts.push(`<line x1="${n(left)}" y1="${y}" x2="${n(left + gridW)}" y2="${y}" stroke="${nut ? LIGHT : GRID}" stroke-width="${nut ? 3 : 1.1}"/>`);
  }
  for (let s = 0; s < count; s++) {
    parts.push(`<line x1="${n(x(s))}" y1="${TOP}" x2="${n(x(s))}" y2="${bottom}" stroke="${GRID}" stroke-width="1.1"/>`);
  }
  if (shape.baseFret > 1) {
    parts.push(`<text x="${n(left - 10)}" y="${n(TOP + ROW * 0.68)}" font-size="10" font-weight="bold" fill="${MUTED}" text-anchor="middle" dominant-baseline="middle">${Number(shape.baseFret) | 0}</text>`);
  }
  const capoFret = Number(capo) | 0;
  if (capoFret > 0) {
    parts.push(`<rect class="capo-mark" x="${n(left - 4)}" y="${TOP - 4}" width="${n(gridW + 8)}" height="7" rx="3.5" fill="${CAPO}"/>`);
    parts.push(`<text x="${n(left - 8)}" y="${TOP}" font-size="8" font-weight="bold" fill="${CAPO}" text-anchor="end" dominant-baseline="middle">${capoFret}</text>`);
  }
  const barre = shape.barre;
  if (barre && barre.fret > 0) {
    const cy = TOP + (barre.fret - 0.5) * ROW;
    const x0 = x(barre.from) - 5.5;
    parts.push(`<rect x="${n(x0)}" y="${n(cy - 5.5)}" width="${n(x(barre.to) + 5.5 - x0)}" height="11" rx="5.5" fill="${LIGHT}"/>`);
  }
  const numbers = fingers ? fingerNumbers(shape) : {};
  for (let s = 0; s < count && s < shape.frets.length; s++) {
    const f = shape.frets[s];
    const cx = n(x(s));
    if (f === -1) {
      parts.push(`<text x="${cx}" y="15" font-size="9" fill="${MUTED}" text-anchor="middle" dominant-baseline="middle">x</text>`);
    } else if (f === 0) {
      parts.push(`<circle cx="${cx}" cy="12" r="3.4" fill="none" stroke="${LIGHT}" stroke-width="1.3"/>`);
    } else if (f >= 1) {
      const cy = TOP + (f - 0.5) * ROW;
      parts.push(`<circle cx="${cx}" cy="${n(cy)}" r="5.8" fill="${LIGHT}"/>`);
      if (numbers[s]) {
        parts.push(`<text x="${cx}" y="${n(cy + 2.6)}" font-size="7" font-weight="bold" fill="${DARK}" text-anchor="middle">${numbers[s]}</text>`);
      }
    }
  }
  parts.push('</svg>');
  return parts.join('');
}

export const fretDiagram = lruMemo(renderFret, (shape, strings, width = 84, height = 100, fingers = false, capo = 0) =>
  fretKey(shape, strings, width, height, fingers, capo));

// One octave, C to B. Black keys sit on the boundary after the white key they follow.
const WHITE_PCS = [0, 2, 4, 5, 7, 9, 11];
const BLACK_KEYS = [[1, 0], [3, 1], [6, 3], [8, 4], [10, 5]]; // [pitch class, white index before it]

const BASS = '#4d8cff';

// One octave for the chord. A slash chord adds the octave below for the left hand: its bass
// alone, in its own colour with an "L" on the key, so the two hands read apart at a glance.
function renderPiano(symbol, width = 116, height = 86) {
  const { left, right } = pianoHands(symbol);
  if (!right.length) return '';
  const lit = new Set(right);
  const root = right[0];
  const fill = (pc, white) => {
    if (pc === root) return '#2ecc71';
    if (lit.has(pc)) return white ? '#74dd9c' : '#27ae60';
    return white ? '#ececef' : '#141416';
  };
  const octaves = left == null ? [[0, fill]] : [[0, (pc, white) => (pc === left ? BASS : white ? '#ececef' : '#141416')], [112, fill]];
  const wide = octaves.length > 1;
  // The two-octave keyboard keeps the height asked for and grows wider, its keys a little narrower.
  const w = wide ? width * 1.5 : width;
  const cls = wide ? 'chord-diagram piano-diagram has-bass' : 'chord-diagram piano-diagram';
  const parts = [`<svg xmlns="${SVG_NS}" class="${cls}" viewBox="0 0 ${wide ? 226 : 114} 86" width="${n(w)}" height="${n(height)}">`];
  for (const [dx, paint] of octaves) {
    WHITE_PCS.forEach((pc, i) => {
      parts.push(`<rect x="${1 + dx + i * 16}" y="7" width="16" height="70" rx="2" fill="${paint(pc, true)}" stroke="#1f1f22" stroke-width="1"/>`);
    });
    for (const [pc, wi] of BLACK_KEYS) {
      parts.push(`<rect x="${1 + dx + (wi + 1) * 16 - 5}" y="7" width="10" height="42" rx="1.5" fill="${paint(pc, false)}" stroke="#000" stroke-width="1"/>`);
    }
  }
  if (wide) {
    const white = WHITE_PCS.indexOf(left);
    const black = BLACK_KEYS.find(([pc]) => pc === left);
    const cx = white >= 0 ? 1 + white * 16 + 8 : 1 + (black[1] + 1) * 16;
    const cy = white >= 0 ? 66 : 40;
    parts.push(`<text class="bass-mark" x="${cx}" y="${cy}" font-size="9" font-weight="bold" fill="#fff" text-anchor="middle" dominant-baseline="middle">L</text>`);
  }
  parts.push('</svg>');
  return parts.join('');
}

export const pianoDiagram = lruMemo(renderPiano, (symbol, width = 116, height = 86) => `${symbol}|${width}|${height}`);

// The keyboard of the chord reference and the quiz: light, with the root in a darker green.
export function referenceKeyboard(symbol) {
  const notes = tones(symbol);
  if (!notes.length) return '';
  const lit = new Set(notes);
  // The root is marked, not the bass that a slash chord lists first.
  const root = parse(symbol)?.root ?? notes[0];
  const key = (pc, white) => {
    if (pc === root) return ['#A9D583', '#17382C'];
    if (lit.has(pc)) return ['#C7E8A8', '#17382C'];
    return [white ? '#ffffff' : '#242A25', '#DEDED6'];
  };
  const parts = [`<svg xmlns="${SVG_NS}" class="reference-keyboard" viewBox="0 0 114 82" width="114" height="82">`];
  WHITE_PCS.forEach((pc, i) => {
    const [f, s] = key(pc, true);
    parts.push(`<rect x="${1 + i * 16}" y="7" width="16" height="68" rx="2.5" fill="${f}" stroke="${s}" stroke-width="1" data-pc="${pc}"/>`);
  });
  for (const [pc, wi] of BLACK_KEYS) {
    const [f, s] = key(pc, false);
    parts.push(`<rect x="${n(1 + (wi + 1) * 16 - 5.12)}" y="7" width="10.24" height="40.8" rx="2" fill="${f}" stroke="${s}" stroke-width="1" data-pc="${pc}"/>`);
  }
  parts.push('</svg>');
  return parts.join('');
}

// The preset sizes per instrument: [piano, ukulele, guitar] as [width, height].
const SMALL = { piano: [96, 72], ukulele: [72, 86], guitar: [72, 86] };
const LARGE = { piano: [140, 104], ukulele: [100, 118], guitar: [100, 118] };
const BIG = { piano: [640, 300], ukulele: [300, 380], guitar: [320, 400] };

const instrumentNow = () => {
  const i = playerView.instrument();
  return i === 'guitar' || i === 'ukulele' ? i : 'piano';
};

// A fretted shape that does not sound a slash chord's bass lowest is the chord's own shape: the
// note to add is written beneath it ("bass: B"). Its name is the symbol's own spelling.
export function bassCaption(symbol, shape, tuning, lang = labelLanguage()) {
  const bass = shapeBass(symbol, shape, tuning);
  if (bass == null) return '';
  const written = /\/([A-G][b#]?)\s*$/.exec(symbol)?.[1] ?? name(bass, false);
  const text = lang === 'fr' ? `basse : ${solfegeNote(written)}` : `bass: ${written}`;
  return `<div class="dg-bass">${text}</div>`;
}

function drawFor(instrument, symbol, width, height, fingers) {
  const capo = instrument === 'piano' ? 0 : Number(playerView.capo()) | 0;
  if (instrument === 'ukulele') {
    const shape = ukeShape(symbol);
    return fretDiagram(shape, 4, width, height, fingers, capo) + bassCaption(symbol, shape, UKE_TUNING);
  }
  if (instrument === 'guitar') {
    const shape = guitarShape(symbol);
    return fretDiagram(shape, 6, width, height, fingers, capo) + bassCaption(symbol, shape, GUITAR_TUNING);
  }
  return pianoDiagram(symbol, width, height);
}

// The caller passes the chord already adjusted for the capo.
export function chordDiagram(symbol, large) {
  const instrument = instrumentNow();
  const [w, h] = (large ? LARGE : SMALL)[instrument];
  return drawFor(instrument, symbol, w, h, false);
}

export function sizedChordDiagram(symbol, width, height) {
  const instrument = instrumentNow();
  const chord = playerView.shapeChord(symbol);
  if (instrument === 'piano') return pianoDiagram(chord, width, Math.round(0.72 * height));
  return drawFor(instrument, chord, width, height, true);
}

export function bigChordDiagram(symbol) {
  const instrument = instrumentNow();
  const [w, h] = BIG[instrument];
  return drawFor(instrument, playerView.shapeChord(symbol), w, h, instrument !== 'piano');
}
