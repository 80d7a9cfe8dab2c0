// The narrow song page (phones, and tablets held upright): the current and next chord in one
// card, the timeline as a strip of beats, the transposer and tempo, and a sticky transport.
// Its pieces are separate functions so that other full-screen views of a song draw the same ones.
import { escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { SPEEDS, formatSeconds, setChip, t2 } from './controls.js';

const esc = escapeHtml;

export function narrowHead(s) {
  const song = s.song;
  return `<header class="mp-head">
    <a class="mp-back" href="/library" aria-label="${t2('My Library', 'Ma bibliothèque')}">${icon('chevron-down', 20)}</a>
    <div class="mp-head-text"><div class="mp-eyebrow">${t2('NOW PLAYING', 'EN LECTURE')}</div><div class="mp-title">${esc(song.title)} — ${esc(song.artist)}</div>${setChip(s, 'mp-set')}</div>
    <button type="button" class="mp-more" data-more aria-label="More">${icon('more-horizontal', 18)}</button>
  </header>`;
}

// The current chord and the next one, side by side.
export function nowNextCard() {
  return `<div class="mp-card">
    <div class="mp-half mp-now"><div class="mp-label">${t2('CURRENT', 'ACTUEL')}</div><div class="mp-name" data-cur-name>—</div><div class="mp-sub" data-cur-sub></div><div class="mp-dg" data-cur-dg></div></div>
    <div class="mp-half mp-next" data-next-wrap hidden><div class="mp-label">${t2('NEXT', 'SUIVANT')}</div><div class="mp-name mp-name-next" data-next-name></div><div class="mp-dg" data-next-dg></div></div>
  </div>`;
}

// The timeline as a strip of beats, headed by the bar in force.
export function beatStrip() {
  return `<div class="mp-tl-head"><span>${t2('Chord timeline', 'Grille d’accords')}</span><span class="mp-bar-chip" data-bar-chip></span></div>
  <div class="mbar-strip" data-grid></div>`;
}

export function narrowMinis(s) {
  const speed = Math.round(s.view.speed * 100);
  return `<div class="mp-minis">
    <div class="mp-mini"><div class="mp-label">${t2('Transpose', 'Transposer')}</div><div class="mp-mini-row"><button type="button" data-tr-step="-1">−</button><span data-tr-val>${t2('Original', 'Origine')}</span><button type="button" data-tr-step="1">+</button><button type="button" class="mp-tr-audio" data-tr-audio aria-haspopup="menu" aria-label="${t2('Transposed audio', 'Audio transposé')}">${icon('audio-lines', 13)}</button></div></div>
    <div class="mp-mini"><div class="mp-label">Tempo</div><div class="mp-mini-row">${SPEEDS.map((v) => `<button type="button" class="mp-chip${v === speed ? ' active' : ''}" data-speed-pct="${v}">${v / 100}x</button>`).join('')}</div></div>
  </div>`;
}

export function narrowTransport(s) {
  return `<div class="mp-sticky">
    <div class="mp-prog"><div class="mp-prog-fill" data-track-fill></div></div>
    <div class="mp-sticky-row">
      <span class="mp-time" data-cur-time>0:00</span>
      <button type="button" class="mp-icon" data-tgl-loop aria-label="Loop">${icon('repeat', 18)}</button>
      <button type="button" class="mp-icon" data-prev aria-label="Previous">${icon('skip-back', 20)}</button>
      <button type="button" class="mp-play" data-play aria-label="Play">${icon('play', 22)}</button>
      <button type="button" class="mp-icon" data-next-btn aria-label="Next">${icon('skip-forward', 20)}</button>
      <button type="button" class="mp-icon" data-tgl-metro2 aria-label="${t2('Metronome', 'Métronome')}">${icon('metronome', 18)}</button>
      <span class="mp-time" data-tot-time>${esc(formatSeconds(s.song.duration))}</span>
    </div>
  </div>`;
}

// Draws the narrow page into `root` and answers its root element.
export function mountNarrow(s, root) {
  root.insertAdjacentHTML('beforeend', `<div class="mplayer">${narrowHead(s)}${nowNextCard()}${beatStrip()}${narrowMinis(s)}${narrowTransport(s)}</div>`);
  return root.querySelector('.mplayer');
}
