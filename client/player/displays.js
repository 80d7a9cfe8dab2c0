// What the song page shows of the chord timeline, and how each display is refreshed. Each takes
// the page (its song, its listener's view, its layout, its elements and the beat in force).
// Every display keeps a signature of what it last drew, to itself, and writes the document only
// when that changes: the frame update calls these on every beat, some of them on every frame.
import { Chords } from '../theory/chords.js';
import { chordNumber } from '../theory/numbers.js';
import { bigChordDiagram, chordDiagram, sizedChordDiagram } from '../theory/diagrams.js';
import { byLang, currentLang } from '../frame/lang.js';
import { escapeHtml, formatDuration } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { isAdmin } from '../frame/api.js';
import {
  NO_CHORD,
  barNumber,
  barRanges,
  beatAt,
  chordDescription,
  chordsUsed,
  comingChords,
  displayCache,
  displayChord,
  isBarStart,
  keyReadout,
  nextRunStart,
  previousChords,
  runStart,
  shapeChord,
  spanChordAt,
  spanDisplay,
  transposedKey,
  waveHeights,
} from './timeline.js';

// A chord's name as the listener reads charts: letters in the interface's language, or numbers
// in the key the song is shown in.
const label = (c, page) => {
  const style = page.view.chordNames;
  return style === 'nashville' || style === 'roman' ? chordNumber(c, transposedKey(page), style) : Chords.chordLabel(c, currentLang());
};
// Names that need a smaller type to stay on one line beside their diagram: slash chords above all.
const isLong = (text) => text.length > 4 || text.includes('/');
const fretted = (page) => page.view.instrument === 'guitar' || page.view.instrument === 'ukulele';
const narrow = (page) => page.layout === 'narrow';

// What each page's displays last drew. Kept here, per page, so nothing outside can come to
// depend on it; `forgetDrawn` is the one way to say "draw everything again".
const drawnByPage = new WeakMap();

function drawn(page) {
  let d = drawnByPage.get(page);
  if (!d) {
    d = {
      now: '',
      chips: '',
      flow: '',
      coming: '',
      big: null,
      comingFill: null,
      fill: '',
      run: null,
      grid: { cells: [], slots: [], nums: [], winStart: 0, winSize: 0 },
      wave: { cols: [], played: 0 },
      transport: { time: '', length: '', progress: '', icon: '' },
    };
    drawnByPage.set(page, d);
  }
  return d;
}

export function forgetDrawn(page) {
  const d = drawn(page);
  d.now = '';
  d.chips = '';
  d.flow = '';
  d.big = null;
  d.run = null;
}

function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

// Diagrams are memoised strings, so an unchanged picture is the very same string: comparing it
// with what was written last spares the parse and the relayout on every beat of a held chord.
const writtenHtml = new WeakMap();

function setHtml(el, html) {
  if (writtenHtml.get(el) === html) return;
  writtenHtml.set(el, html);
  el.innerHTML = html;
}

function setClass(el, name, on) {
  if (el && el.classList.contains(name) !== on) el.classList.toggle(name, on);
}

// The empty state and the failure notice share one form in the grid area.
export function emptyNotice(iconName, title, text, extra = '') {
  return `<div class="cp-empty">${icon(iconName, 28)}<div class="cp-empty-title">${escapeHtml(title)}</div>${
    text ? `<div class="cp-empty-text">${escapeHtml(text)}</div>` : ''
  }${extra}</div>`;
}

// A notice above the grid that leaves the chart in place (the chords are known, what is missing
// is only the sound).
export function showPageNotice(page, text) {
  const grid = page.dom.grid;
  if (!grid) return;
  let el = grid.parentElement?.querySelector('[data-page-notice]');
  if (!el) {
    el = grid.ownerDocument.createElement('div');
    el.className = 'player-notice';
    el.setAttribute('role', 'status');
    el.dataset.pageNotice = '';
    (narrow(page) ? grid.previousElementSibling ?? grid : grid).before(el);
  }
  el.textContent = text;
}

export function showGridNotice(page, iconName, title, text) {
  if (page.dom.grid) page.dom.grid.innerHTML = emptyNotice(iconName, title, text);
}

function emptyState(page) {
  const song = page.song;
  const video = !!song.youtubeId && !song.audioUrl;
  // An administrator is the one who extracts a video's chords: offer it to them whatever the song
  // already knows of its length, rather than a wait that nothing is working on.
  const canCapture = video && isAdmin() && !narrow(page);
  if (video && Number(song.duration) > 0 && !canCapture) {
    return emptyNotice(
      'zap',
      byLang('Chords are being analyzed…', 'Analyse des accords en cours…'),
      byLang('Check back in a moment — chords are on the way.', 'Revenez dans un moment — les accords arrivent bientôt.'),
    );
  }
  if (video) {
    const capture =
      canCapture
        ? `<button type="button" class="btn cp-capture" data-capture>${escapeHtml(byLang('Extract chords from video', 'Extraire les accords'))}</button>`
        : '';
    return emptyNotice(
      'youtube',
      byLang('No chords extracted yet', 'Accords pas encore extraits'),
      byLang(
        'Run extraction while the video plays — the chords land on the exact video timeline.',
        'Lancez l’extraction pendant que la vidéo joue — les accords se calent sur le temps exact de la vidéo.',
      ),
      capture,
    );
  }
  return emptyNotice('music', byLang('No chords extracted yet', 'Accords pas encore extraits'), '');
}

export function buildTimeline(page) {
  const grid = page.dom.grid;
  const g = (drawn(page).grid = { cells: [], slots: [], nums: [], winStart: 0, winSize: 0 });
  if (!grid) return;
  grid.replaceChildren();
  const n = page.song.beats.length;
  if (!n) {
    grid.innerHTML = emptyState(page);
    return;
  }
  const doc = grid.ownerDocument;
  if (narrow(page)) {
    // The beats of a bar stay together on a line, so the strip reads bar by bar in the song's
    // metre (a waltz in threes) from its first downbeat.
    const strip = doc.createDocumentFragment();
    for (const { start, end, pickup } of barRanges(page)) {
      const bar = doc.createElement('div');
      bar.className = pickup ? 'mbar mbar-pickup' : 'mbar';
      bar.dataset.bar = String(barNumber(page, start));
      for (let i = start; i < end; i++) {
        const pill = doc.createElement('button');
        pill.type = 'button';
        pill.className = 'mpill';
        pill.dataset.i = String(i);
        bar.appendChild(pill);
        g.cells.push(pill);
      }
      strip.appendChild(bar);
    }
    grid.appendChild(strip);
  } else {
    g.winSize = Math.min(24, n);
    const nums = doc.createElement('div');
    nums.className = 'pw-nums';
    const slots = doc.createElement('div');
    slots.className = 'pw-cells';
    for (let s = 0; s < g.winSize; s++) {
      const num = doc.createElement('span');
      num.className = 'pw-num';
      nums.appendChild(num);
      g.nums.push(num);
      const slot = doc.createElement('button');
      slot.type = 'button';
      slot.className = 'pw-cell';
      slot.dataset.slot = String(s);
      slots.appendChild(slot);
      g.slots.push(slot);
    }
    // One hidden element per beat carries the per-beat classes (tests and tools read them).
    const hidden = doc.createElement('div');
    hidden.className = 'pw-beats';
    hidden.hidden = true;
    for (let i = 0; i < n; i++) {
      const cell = doc.createElement('span');
      cell.className = 'beat-cell';
      hidden.appendChild(cell);
      g.cells.push(cell);
    }
    grid.append(nums, slots, hidden);
  }
  refreshTimeline(page);
}

// The beat a slot of the wide grid's window stands for.
export function slotBeat(page, slot) {
  return drawn(page).grid.winStart + slot;
}

export function beatCell(page, i) {
  return drawn(page).grid.cells[i] ?? null;
}

export function hasBeatCells(page) {
  return drawn(page).grid.cells.length > 0;
}

// Moves the grid's marks to beat B: the beats before it played, the ones after it not (a jump
// forward marks the skipped beats as played), then the window and the chord readouts.
export function showBeat(page, B) {
  const cells = drawn(page).grid.cells;
  const old = cells[page.curBeat];
  if (old) {
    old.classList.remove('active');
    old.classList.add('past');
  }
  for (let i = B; i < cells.length && cells[i].classList.contains('past'); i++) cells[i].classList.remove('past');
  for (let i = Math.max(0, page.curBeat); i < B; i++) cells[i].classList.add('past');
  page.curBeat = B;
  const el = cells[B];
  if (el) {
    el.classList.add('active');
    el.classList.remove('past');
  }
  beatWindow(page);
  refreshNowNext(page, false);
}

function inLoop(page, i) {
  const { a, b } = page.view.loop;
  return a != null && b != null && a <= i && i <= b;
}

export function refreshTimeline(page) {
  const cur = page.curBeat;
  drawn(page).grid.cells.forEach((el, i) => {
    const c = displayChord(page, i);
    setText(el, c === NO_CHORD ? '·' : c);
    setClass(el, 'nc', c === NO_CHORD);
    setClass(el, 'past', i < cur);
    setClass(el, 'active', i === cur);
    setClass(el, 'in-loop', inLoop(page, i));
  });
  beatWindow(page);
  refreshNowNext(page, true);
  refreshSongChords(page);
}

function beatWindow(page) {
  const g = drawn(page).grid;
  if (narrow(page) || !g.winSize) return;
  const n = page.song.beats.length;
  const size = g.winSize;
  g.winStart = Math.floor(Math.max(0, page.curBeat) / size) * size;
  for (let s = 0; s < size; s++) {
    const k = g.winStart + s;
    const slot = g.slots[s];
    const num = g.nums[s];
    if (k >= n) {
      slot.style.visibility = 'hidden';
      setText(num, '');
      continue;
    }
    if (slot.style.visibility) slot.style.visibility = '';
    setText(num, String(k + 1));
    const c = displayChord(page, k);
    const bar = isBarStart(page, k);
    const held = !bar && k > 0 && c === displayChord(page, k - 1);
    const text = held || c === NO_CHORD ? '·' : label(c, page);
    setText(slot, text);
    // Slash chords, in French above all (Mi/Sol#), need a smaller type to fit a slot.
    setClass(slot, 'long', text.length > 5);
    setClass(slot, 'held', held);
    setClass(slot, 'barline', bar && k > 0);
    setClass(slot, 'nc', c === NO_CHORD);
    setClass(slot, 'past', k < page.curBeat);
    setClass(slot, 'current', k === page.curBeat);
    setClass(slot, 'in-loop', inLoop(page, k));
  }
}

function diagramFor(page, chord, w, pianoH, fretH) {
  if (chord === NO_CHORD || !page.view.diagrams) return '';
  return sizedChordDiagram(chord, w, fretted(page) ? fretH : pianoH);
}

function transposeText(page) {
  const key = keyReadout(page);
  const t = page.view.transpose || 0;
  if (!t) return key;
  return `${key} ${t > 0 ? '+' : '\u2212'}${Math.abs(t)}`;
}

// Behind a capo a fretted player fingers another chord than the one that sounds: a diagram is
// captioned with the shape it shows ("D shape") and, smaller, the chord it sounds.
export function shapeCaption(page, chord) {
  if (!fretted(page) || !page.view.capo || chord === NO_CHORD) return '';
  const shape = Chords.chordLabel(shapeChord(page, chord), currentLang());
  const sounds = label(chord, page);
  return `<div class="dg-shape"><b>${escapeHtml(byLang(`${shape} shape`, `forme de ${shape}`))}</b> <small>${escapeHtml(
    byLang(`sounds ${sounds}`, `son réel ${sounds}`),
  )}</small></div>`;
}

function withShape(page, chord, svg) {
  return svg ? shapeCaption(page, chord) + svg : '';
}

export function capoText(capo) {
  const n = Number(capo) || 0;
  if (!n) return byLang('Off', 'Sans');
  return byLang(['', '1st fret', '2nd fret', '3rd fret'][n] ?? `Fret ${n}`, n === 1 ? '1re case' : `${n}e case`);
}

export function refreshNowNext(page, force = false) {
  const { dom, view } = page;
  const d = drawn(page);
  const n = page.song.beats.length;
  if (!n) {
    if (d.now === 'empty' && !force) return;
    d.now = 'empty';
    setText(dom.curName, '—');
    setText(dom.curSub, byLang('no chords yet', 'pas encore d’accords'));
    if (dom.curDg) dom.curDg.innerHTML = '';
    if (dom.nextWrap) dom.nextWrap.hidden = true;
    setText(dom.infoKey, '—');
    setText(dom.trVal, '—');
    setText(dom.infoCapo, capoText(view.capo));
    return;
  }
  const N = Math.max(0, page.curBeat);
  const C = displayChord(page, N);
  const nextAt = nextRunStart(page, N);
  const X = nextAt < n ? displayChord(page, nextAt) : null;
  const sig = [C, X, N, view.instrument, view.capo, view.transpose, view.simplify, view.chordNames, currentLang()].join('|');
  if (sig === d.now && !force) return;
  d.now = sig;

  const curText = C === NO_CHORD ? C : label(C, page);
  setText(dom.curName, curText);
  setClass(dom.curName, 'long', isLong(curText));
  setText(dom.curSub, chordDescription(page, C));
  if (dom.curDg) {
    // The narrow layout has the room for a diagram that reads from a music stand; the wide
    // one enlarges its small one on a tap.
    const dg = C === NO_CHORD || !view.diagrams ? '' : narrow(page) ? diagramFor(page, C, 150, 150, 170) : diagramFor(page, C, 64, 63, 88);
    setHtml(dom.curDg, withShape(page, C, dg));
  }
  if (dom.nextWrap) {
    dom.nextWrap.hidden = X == null;
    if (X != null) {
      const nextText = X === NO_CHORD ? X : label(X, page);
      setText(dom.nextName, nextText);
      setClass(dom.nextName, 'long', isLong(nextText));
      if (dom.nextDg) setHtml(dom.nextDg, X === NO_CHORD || !view.diagrams ? '' : chordDiagram(shapeChord(page, X), false));
    }
  }
  if (!narrow(page)) chordFlow(page, N, C);
  comingUp(page, N);
  setText(dom.infoKey, keyReadout(page));
  if (dom.trVal) {
    setText(dom.trVal, transposeText(page));
    setClass(dom.trVal, 'on', !!view.transpose);
  }
  setText(dom.infoCapo, capoText(view.capo));
  refreshSongChords(page);
}

const FLOW = [
  // [chord px, description px, opacity, diagram w, h]
  [26, 6, 0.12, 39, 48],
  [33, 7, 0.25, 48, 60],
  null,
  [42, 10, 1, 62, 77],
  [35, 8, 0.5, 50, 63],
  [28, 6, 0.25, 41, 51],
  [23, 5, 0.12, 34, 42],
];

function flowCard(page, chord, [chordPx, subPx, opacity, w, h]) {
  return `<div class="pw-disp" style="opacity:${opacity}"><div class="pw-disp-chord" style="font-size:${chordPx}px">${escapeHtml(
    chord,
  )}</div><div class="pw-disp-sub" style="font-size:${subPx}px">${escapeHtml(chordDescription(page, chord))}</div><div class="pw-disp-dg">${page.view.diagrams ? sizedChordDiagram(chord, w, h) : ''}</div></div>`;
}

function chordFlow(page, N, C) {
  const el = page.dom.display;
  if (!el) return;
  const d = drawn(page);
  const prev = previousChords(page, N, 2).reverse();
  const next = comingChords(page, N, 4);
  const sig = [prev.join(','), C, next.join(','), page.view.instrument, page.view.capo, currentLang()].join('|');
  if (d.flow === sig) return;
  d.flow = sig;
  const parts = [];
  prev.forEach((c, i) => parts.push(flowCard(page, c, FLOW[2 - prev.length + i])));
  const nc = C === NO_CHORD;
  parts.push(
    `<div class="pw-now-card${nc ? ' nc' : ''}"><div class="pw-now-label">${escapeHtml(byLang('NOW', 'MAINTENANT'))}</div>` +
      `<div class="pw-now-chord">${escapeHtml(nc ? '—' : C)}</div><div class="pw-now-sub">${escapeHtml(chordDescription(page, C))}</div>` +
      `<div class="pw-now-dg">${nc ? '' : diagramFor(page, C, 110, 99, 138)}</div></div>`,
  );
  next.forEach((c, i) => parts.push(flowCard(page, c, FLOW[3 + i])));
  el.innerHTML = parts.join('');
}

function comingUp(page, N) {
  const el = page.dom.coming;
  if (!el) return;
  const d = drawn(page);
  const list = comingChords(page, N, 5);
  // Within a run the list is the same: keep it, and its fill, as they are.
  const sig = `${list.join(',')}|${page.view.chordNames}|${currentLang()}`;
  if (d.coming === sig && (d.comingFill || !list.length)) return;
  d.coming = sig;
  if (!list.length) {
    el.innerHTML = `<div class="pw-cu-end">${escapeHtml(byLang('End of song', 'Fin de la chanson'))}</div>`;
    d.comingFill = null;
    return;
  }
  el.innerHTML = list
    .map((c, i) => {
      const cls = i === 0 ? 'is-next' : i === 1 ? 'is-soon' : 'is-far';
      const bar = i === 0 ? '<span class="pw-cu-fill" data-coming-fill style="transform:translateX(-100%)"></span>' : '';
      return `<div class="pw-cu"><span class="pw-cu-chord ${cls}">${escapeHtml(label(c, page))}</span><span class="pw-cu-bar">${bar}</span></div>`;
    })
    .join('');
  d.comingFill = el.querySelector('[data-coming-fill]');
  d.fill = '';
}

// The large card follows the chord spans when chords are shown in full, so it can change
// inside a beat while the grid does not.
export function bigCardChord(page, t) {
  if (!page.view.simplify && page.song.chordSpans.length) return spanDisplay(page, spanChordAt(page, t));
  if (!page.song.beats.length) return NO_CHORD;
  return displayChord(page, beatAt(page, t));
}

export function bigChordCard(page, chord, force = false) {
  const el = page.dom.bigChord;
  if (!el) return;
  const d = drawn(page);
  const { instrument, capo, transpose, simplify, chordNames } = page.view;
  // Compared on every frame: the parts first, so an unchanged card costs no string building.
  const last = d.big;
  if (!force && last && last.chord === chord && last.instrument === instrument && last.capo === capo &&
      last.transpose === transpose && last.simplify === simplify && last.chordNames === chordNames && last.lang === currentLang()) return;
  d.big = { chord, instrument, capo, transpose, simplify, chordNames, lang: currentLang() };
  const nc = !chord || chord === NO_CHORD;
  el.innerHTML =
    `<div class="pbc-card${nc ? ' nc' : ''}"><div class="pbc-name">${escapeHtml(nc ? '—' : label(chord, page))}</div>` +
    `<div class="pbc-sub">${escapeHtml(nc ? byLang('no chord', 'silence') : chordDescription(page, chord))}</div>` +
    `<div class="pbc-dg">${nc || !page.view.diagrams ? '' : withShape(page, chord, bigChordDiagram(chord))}</div></div>`;
}

export function refreshSongChords(page) {
  const el = page.dom.songChords;
  if (!el) return;
  const d = drawn(page);
  const list = chordsUsed(page);
  const current = page.song.beats.length ? displayChord(page, Math.max(0, page.curBeat)) : '';
  const sig = [list.join(','), current, page.view.instrument, page.view.capo, page.view.chordNames, currentLang()].join('|');
  if (sig === d.chips) return;
  d.chips = sig;
  el.innerHTML = list
    .map(
      (c) =>
        `<button type="button" class="cp-chip${c === current ? ' now' : ''}" data-chord="${escapeHtml(c)}">${escapeHtml(label(c, page))}</button>`,
    )
    .join('');
}

// Everything a change of the listener's view can alter, drawn again at the last display time.
export function redraw(page) {
  forgetDrawn(page);
  refreshTimeline(page);
  bigChordCard(page, bigCardChord(page, page.time ?? 0), true);
}

// Decorative waveform: the same pattern for a song on every opening.
export function buildWave(page) {
  const el = page.dom.wave;
  if (!el) return;
  el.innerHTML = waveHeights(page.song.id).map((h) => `<span class="pw-wcol"><span class="pw-wbar" style="height:${h}%"></span></span>`).join('');
  drawn(page).wave = { cols: [...el.children], played: 0 };
}

function markWave(page, played) {
  const w = drawn(page).wave;
  const cols = w.cols;
  if (!cols.length || played === w.played) return;
  const from = Math.min(played, w.played);
  const to = Math.max(played, w.played);
  for (let c = from; c < to && c < cols.length; c++) cols[c].classList.toggle('played', c < played);
  w.played = played;
}

// A fill bar is a full-width bar slid in from the left, cut off by its track: moving it is
// a transform, which the compositor does without a layout or a repaint of the page on every
// frame (the costly part of a frame where everything is drawn in software).
const slide = (percent, digits) => `translateX(${(percent - 100).toFixed(digits)}%)`;

// The transport's readouts at display time T of a song L seconds long: the times, the progress
// bar and the waveform, the fill under the next coming chord, and the play button's icon.
export function drawTransport(page, { T, L, playing }) {
  const { dom } = page;
  const d = drawn(page);
  const tr = d.transport;
  const tText = formatDuration(T);
  if (tText !== tr.time) {
    tr.time = tText;
    if (dom.curTime) dom.curTime.textContent = tText;
  }
  const lText = formatDuration(L);
  if (lText !== tr.length) {
    tr.length = lText;
    if (dom.totTime) dom.totTime.textContent = lText;
  }
  const frac = Math.max(0, Math.min(1, T / L));
  const shift = slide(frac * 100, 2);
  if (dom.progFill && shift !== tr.progress) {
    tr.progress = shift;
    dom.progFill.style.transform = shift;
  }
  markWave(page, Math.floor(frac * d.wave.cols.length));

  const beats = page.song.beats;
  if (d.comingFill && beats.length) {
    // The run around the current beat changes only with the beat or the displayed chords.
    const N = Math.max(0, page.curBeat);
    const dc = displayCache(page);
    if (d.run?.beat !== N || d.run.dc !== dc || d.run.beats !== beats) {
      const nextIdx = nextRunStart(page, N);
      d.run = { beat: N, dc, beats, start: beats[runStart(page, N)], next: nextIdx < beats.length ? beats[nextIdx] : null };
    }
    const start = d.run.start;
    const next = d.run.next ?? L;
    const shift = slide(Math.max(0, Math.min(100, ((T - start) / Math.max(0.001, next - start)) * 100)), 1);
    if (shift !== d.fill) {
      d.fill = shift;
      d.comingFill.style.transform = shift;
    }
  }

  const ico = playing ? 'pause' : 'play';
  if (ico !== tr.icon && dom.playBtn) {
    tr.icon = ico;
    dom.playBtn.innerHTML = icon(ico, narrow(page) ? 22 : 20);
  }
}

const q = (root, sel) => root.querySelector(sel);

// The elements the displays draw into, found once in the page a layout built. A layout leaves
// out what it does not show; every display skips what is missing.
export function findDisplays(page) {
  return {
    page,
    grid: q(page, '[data-grid]'),
    curName: q(page, '[data-cur-name]'),
    curSub: q(page, '[data-cur-sub]'),
    curDg: q(page, '[data-cur-dg]'),
    nextWrap: q(page, '[data-next-wrap]'),
    nextName: q(page, '[data-next-name]'),
    nextDg: q(page, '[data-next-dg]'),
    display: q(page, '[data-display]'),
    bigChord: q(page, '[data-bigchord]'),
    coming: q(page, '[data-coming]'),
    infoKey: q(page, '[data-info-key]'),
    infoCapo: q(page, '[data-info-capo]'),
    // The wide layout's transposer shows the key; the narrow one's is a control of its own.
    trVal: q(page, '[data-tr-val][data-shows-key]'),
    barChip: q(page, '[data-bar-chip]'),
    songChords: q(page, '[data-song-chords]'),
    wave: q(page, '[data-wave]'),
    curTime: q(page, '[data-cur-time]'),
    totTime: q(page, '[data-tot-time]'),
    progFill: q(page, '[data-track-fill]'),
    playBtn: q(page, '[data-play]'),
  };
}
