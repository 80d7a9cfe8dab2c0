// What the song page shows of the chord timeline, and how each display is refreshed. Every
// display keeps a signature of what it last drew and writes the document only when that
// changes: the frame update calls these on every beat, some of them on every frame.
import { Chords } from '../theory/chords.js';
import { bigChordDiagram, chordDiagram, sizedChordDiagram } from '../theory/diagrams.js';
import { byLang, currentLang } from '../frame/lang.js';
import { escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { isAdmin } from '../frame/api.js';
import {
  NO_CHORD,
  beatAt,
  chordDescription,
  chordsUsed,
  comingChords,
  displayChord,
  isBarStart,
  keyReadout,
  nextRunStart,
  previousChords,
  shapeChord,
  spanChordAt,
  spanDisplay,
} from './timeline.js';

const label = (c) => Chords.chordLabel(c, currentLang());
const fretted = (state) => state.instrument === 'guitar' || state.instrument === 'ukulele';

function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

// Diagrams are memoised strings, so an unchanged picture is the very same string: comparing it
// with what was written last spares the parse and the relayout on every beat of a held chord.
function setHtml(el, html) {
  if (el._html === html) return;
  el._html = html;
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

export function showGridNotice(state, iconName, title, text) {
  if (state.dom.grid) state.dom.grid.innerHTML = emptyNotice(iconName, title, text);
}

function emptyState(state) {
  const song = state.song;
  const video = !!song.youtubeId && !song.audioUrl;
  // An administrator is the one who extracts a video's chords: offer it to them whatever the song
  // already knows of its length, rather than a wait that nothing is working on.
  const canCapture = video && isAdmin() && !state.mobile;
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

export function buildTimeline(state) {
  const grid = state.dom.grid;
  state.cells = [];
  state.slotEls = [];
  state.numEls = [];
  state.winStart = 0;
  state.winSize = 0;
  if (!grid) return;
  grid.replaceChildren();
  const n = state.song.beats.length;
  if (!n) {
    grid.innerHTML = emptyState(state);
    return;
  }
  const doc = grid.ownerDocument;
  if (state.mobile) {
    const strip = doc.createDocumentFragment();
    for (let i = 0; i < n; i++) {
      const pill = doc.createElement('button');
      pill.type = 'button';
      pill.className = 'mpill';
      pill.dataset.i = String(i);
      strip.appendChild(pill);
      state.cells.push(pill);
    }
    grid.appendChild(strip);
  } else {
    state.winSize = Math.min(24, n);
    const nums = doc.createElement('div');
    nums.className = 'pw-nums';
    const slots = doc.createElement('div');
    slots.className = 'pw-cells';
    for (let s = 0; s < state.winSize; s++) {
      const num = doc.createElement('span');
      num.className = 'pw-num';
      nums.appendChild(num);
      state.numEls.push(num);
      const slot = doc.createElement('button');
      slot.type = 'button';
      slot.className = 'pw-cell';
      slot.dataset.slot = String(s);
      slots.appendChild(slot);
      state.slotEls.push(slot);
    }
    // One hidden element per beat carries the per-beat classes (tests and tools read them).
    const hidden = doc.createElement('div');
    hidden.className = 'pw-beats';
    hidden.hidden = true;
    for (let i = 0; i < n; i++) {
      const cell = doc.createElement('span');
      cell.className = 'beat-cell';
      hidden.appendChild(cell);
      state.cells.push(cell);
    }
    grid.append(nums, slots, hidden);
  }
  refreshTimeline(state);
}

const inLoop = (state, i) => state.loop.a != null && state.loop.b != null && state.loop.a <= i && i <= state.loop.b;

export function refreshTimeline(state) {
  const cur = state.curBeat;
  state.cells.forEach((el, i) => {
    const c = displayChord(state, i);
    setText(el, c === NO_CHORD ? '·' : c);
    setClass(el, 'nc', c === NO_CHORD);
    setClass(el, 'past', i < cur);
    setClass(el, 'active', i === cur);
    setClass(el, 'in-loop', inLoop(state, i));
  });
  beatWindow(state);
  refreshNowNext(state, true);
  refreshSongChords(state);
}

export function beatWindow(state) {
  if (state.mobile || !state.winSize) return;
  const n = state.song.beats.length;
  const size = state.winSize;
  state.winStart = Math.floor(Math.max(0, state.curBeat) / size) * size;
  for (let s = 0; s < size; s++) {
    const k = state.winStart + s;
    const slot = state.slotEls[s];
    const num = state.numEls[s];
    if (k >= n) {
      slot.style.visibility = 'hidden';
      setText(num, '');
      continue;
    }
    if (slot.style.visibility) slot.style.visibility = '';
    setText(num, String(k + 1));
    const c = displayChord(state, k);
    const bar = isBarStart(state, k);
    const held = !bar && k > 0 && c === displayChord(state, k - 1);
    setText(slot, held || c === NO_CHORD ? '·' : label(c));
    setClass(slot, 'held', held);
    setClass(slot, 'barline', bar && k > 0);
    setClass(slot, 'nc', c === NO_CHORD);
    setClass(slot, 'past', k < state.curBeat);
    setClass(slot, 'current', k === state.curBeat);
    setClass(slot, 'in-loop', inLoop(state, k));
  }
}

function diagramFor(state, chord, w, pianoH, fretH) {
  if (chord === NO_CHORD) return '';
  return sizedChordDiagram(chord, w, fretted(state) ? fretH : pianoH);
}

function transposeText(state) {
  const key = keyReadout(state);
  const t = state.transpose || 0;
  if (!t) return key;
  return `${key} ${t > 0 ? '+' : '\u2212'}${Math.abs(t)}`;
}

export function capoText(capo) {
  const n = Number(capo) || 0;
  if (!n) return byLang('Off', 'Sans');
  return byLang(['', '1st fret', '2nd fret', '3rd fret'][n] ?? `Fret ${n}`, n === 1 ? '1re case' : `${n}e case`);
}

export function refreshNowNext(state, force = false) {
  const dom = state.dom;
  const n = state.song.beats.length;
  if (!n) {
    if (state.nowSig === 'empty' && !force) return;
    state.nowSig = 'empty';
    setText(dom.curName, '—');
    setText(dom.curSub, byLang('no chords yet', 'pas encore d’accords'));
    if (dom.curDg) dom.curDg.innerHTML = '';
    if (dom.nextWrap) dom.nextWrap.hidden = true;
    setText(dom.infoKey, '—');
    setText(dom.trVal, '—');
    setText(dom.infoCapo, capoText(state.capo));
    return;
  }
  const N = Math.max(0, state.curBeat);
  const C = displayChord(state, N);
  const nextAt = nextRunStart(state, N);
  const X = nextAt < n ? displayChord(state, nextAt) : null;
  const sig = [C, X, N, state.instrument, state.capo, state.transpose, state.simplify, currentLang()].join('|');
  if (sig === state.nowSig && !force) return;
  state.nowSig = sig;

  setText(dom.curName, C === NO_CHORD ? C : label(C));
  setText(dom.curSub, chordDescription(state, C));
  if (dom.curDg) {
    setHtml(dom.curDg, C === NO_CHORD ? '' : state.mobile ? chordDiagram(shapeChord(state, C), true) : diagramFor(state, C, 64, 63, 88));
  }
  if (dom.nextWrap) {
    dom.nextWrap.hidden = X == null;
    if (X != null) {
      setText(dom.nextName, X === NO_CHORD ? X : label(X));
      if (dom.nextDg) setHtml(dom.nextDg, X === NO_CHORD ? '' : chordDiagram(shapeChord(state, X), false));
    }
  }
  if (!state.mobile) {
    chordFlow(state, N, C);
    comingUp(state, N, C);
  }
  setText(dom.infoKey, keyReadout(state));
  if (dom.trVal) {
    setText(dom.trVal, transposeText(state));
    setClass(dom.trVal, 'on', !!state.transpose);
  }
  setText(dom.infoCapo, capoText(state.capo));
  refreshSongChords(state);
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

function flowCard(state, chord, [chordPx, subPx, opacity, w, h]) {
  return `<div class="pw-disp" style="opacity:${opacity}"><div class="pw-disp-chord" style="font-size:${chordPx}px">${escapeHtml(
    chord,
  )}</div><div class="pw-disp-sub" style="font-size:${subPx}px">${escapeHtml(chordDescription(state, chord))}</div><div class="pw-disp-dg">${sizedChordDiagram(
    chord,
    w,
    h,
  )}</div></div>`;
}

export function chordFlow(state, N, C) {
  const el = state.dom.display;
  if (!el) return;
  const prev = previousChords(state, N, 2).reverse();
  const next = comingChords(state, N, 4);
  const sig = [prev.join(','), C, next.join(','), state.instrument, state.capo, currentLang()].join('|');
  if (el._sig === sig) return;
  el._sig = sig;
  const parts = [];
  prev.forEach((c, i) => parts.push(flowCard(state, c, FLOW[2 - prev.length + i])));
  const nc = C === NO_CHORD;
  parts.push(
    `<div class="pw-now-card${nc ? ' nc' : ''}"><div class="pw-now-label">${escapeHtml(byLang('NOW', 'MAINTENANT'))}</div>` +
      `<div class="pw-now-chord">${escapeHtml(nc ? '—' : C)}</div><div class="pw-now-sub">${escapeHtml(chordDescription(state, C))}</div>` +
      `<div class="pw-now-dg">${nc ? '' : diagramFor(state, C, 110, 99, 138)}</div></div>`,
  );
  next.forEach((c, i) => parts.push(flowCard(state, c, FLOW[3 + i])));
  el.innerHTML = parts.join('');
}

export function comingUp(state, N, C) {
  const el = state.dom.coming;
  if (!el) return;
  const list = comingChords(state, N, 5);
  // Within a run the list is the same: keep it, and its fill, as they are.
  const sig = `${list.join(',')}|${currentLang()}`;
  if (el._sig === sig && (state.dom.comingFill || !list.length)) return;
  el._sig = sig;
  if (!list.length) {
    el.innerHTML = `<div class="pw-cu-end">${escapeHtml(byLang('End of song', 'Fin de la chanson'))}</div>`;
    state.dom.comingFill = null;
    return;
  }
  el.innerHTML = list
    .map((c, i) => {
      const cls = i === 0 ? 'is-next' : i === 1 ? 'is-soon' : 'is-far';
      const bar = i === 0 ? '<span class="pw-cu-fill" data-coming-fill style="width:0%"></span>' : '';
      return `<div class="pw-cu"><span class="pw-cu-chord ${cls}">${escapeHtml(label(c))}</span><span class="pw-cu-bar">${bar}</span></div>`;
    })
    .join('');
  state.dom.comingFill = el.querySelector('[data-coming-fill]');
  state._fillText = '';
}

// The large card follows the chord spans when chords are shown in full, so it can change
// inside a beat while the grid does not.
export function bigCardChord(state, t) {
  if (!state.simplify && state.song.chordSpans.length) return spanDisplay(state, spanChordAt(state, t));
  if (!state.song.beats.length) return NO_CHORD;
  return displayChord(state, beatAt(state, t));
}

export function bigChordCard(state, chord, force = false) {
  const el = state.dom.bigChord;
  if (!el) return;
  // Compared on every frame: the parts first, so an unchanged card costs no string building.
  const last = state._bigLast;
  if (!force && last && last.chord === chord && last.instrument === state.instrument && last.capo === state.capo &&
      last.transpose === state.transpose && last.simplify === state.simplify && last.lang === currentLang()) return;
  state._bigLast = { chord, instrument: state.instrument, capo: state.capo, transpose: state.transpose, simplify: state.simplify, lang: currentLang() };
  state.bigChordSig = [chord, state.instrument, state.capo, state.transpose, state.simplify].join('|');
  const nc = !chord || chord === NO_CHORD;
  el.innerHTML =
    `<div class="pbc-card${nc ? ' nc' : ''}"><div class="pbc-name">${escapeHtml(nc ? '—' : label(chord))}</div>` +
    `<div class="pbc-sub">${escapeHtml(nc ? byLang('no chord', 'silence') : chordDescription(state, chord))}</div>` +
    `<div class="pbc-dg">${nc ? '' : bigChordDiagram(chord)}</div></div>`;
}

export function refreshSongChords(state) {
  const el = state.dom.songChords;
  if (!el) return;
  const list = chordsUsed(state);
  const current = state.song.beats.length ? displayChord(state, Math.max(0, state.curBeat)) : '';
  const sig = [list.join(','), current, state.instrument, state.capo, currentLang()].join('|');
  if (sig === state.scSig) return;
  state.scSig = sig;
  el.innerHTML = list
    .map(
      (c) =>
        `<button type="button" class="cp-chip${c === current ? ' now' : ''}" data-chord="${escapeHtml(c)}">${escapeHtml(label(c))}</button>`,
    )
    .join('');
}

export function buildWave(state) {
  const el = state.dom.wave;
  if (!el) return;
  const heights = state._waveHeights ?? [];
  el.innerHTML = heights.map((h) => `<span class="pw-wcol"><span class="pw-wbar" style="height:${h}%"></span></span>`).join('');
  state.waveCols = [...el.children];
  state.waveIdx = 0;
}

export function markWave(state, played) {
  const cols = state.waveCols;
  if (!cols?.length || played === state.waveIdx) return;
  const from = Math.min(played, state.waveIdx);
  const to = Math.max(played, state.waveIdx);
  for (let c = from; c < to && c < cols.length; c++) cols[c].classList.toggle('played', c < played);
  state.waveIdx = played;
}
