// The narrow song page (phones, tablets upright, and tablet-sized windows): the current chord
// large and the next one beside it, the coming chords, the timeline as beats that fill the rest
// of the screen, the transposer and a transport at the foot. Every tool of the wide page is in
// a sheet that slides up over the page. The pieces are separate functions, so other full-screen
// views of a song draw the same ones and bind them with the same controls.
import { isAdmin } from '../frame/api.js';
import { byLang } from '../frame/lang.js';
import { escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { INSTRUMENT_NAMES, SPEEDS, formatSeconds, originOf, seg, setChip, syncRow, t2 } from './controls.js';

const esc = escapeHtml;

// `from` is where the back arrow leads: { href, label }.
export function narrowHead(s, from = s.from ?? originOf(null)) {
  const song = s.song;
  return `<header class="mp-head">
    <a class="mp-back" href="${esc(from.href)}" aria-label="${esc(from.label)}" title="${esc(from.label)}">${icon('chevron-left', 22)}</a>
    <div class="mp-head-text"><div class="mp-eyebrow">${t2('NOW PLAYING', 'EN LECTURE')}</div><div class="mp-title">${esc(song.title)} — ${esc(song.artist)}</div>${setChip(s, 'mp-set')}</div>
    <button type="button" class="mp-tools-btn" data-tools aria-expanded="false" aria-controls="mp-tools">${icon('sliders-horizontal', 18)}<span>${t2('Tools', 'Outils')}</span></button>
    <button type="button" class="mp-more" data-more aria-label="${t2('More', 'Plus')}">${icon('more-horizontal', 20)}</button>
  </header>`;
}

// The current chord, large, and the next one beside it. A tap on the diagram shows it larger.
export function nowNextCard() {
  return `<div class="mp-card">
    <div class="mp-half mp-now"><div class="mp-label">${t2('CURRENT', 'ACTUEL')}</div><div class="mp-name" data-cur-name>—</div><div class="mp-sub" data-cur-sub></div><div class="mp-dg" data-cur-dg role="button" tabindex="0" aria-label="${t2('Show the diagram large', 'Agrandir le diagramme')}"></div></div>
    <div class="mp-half mp-next" data-next-wrap hidden><div class="mp-label">${t2('NEXT', 'SUIVANT')}</div><div class="mp-name mp-name-next" data-next-name></div><div class="mp-dg" data-next-dg></div></div>
  </div>`;
}

export function comingRow() {
  return `<div class="mp-coming-wrap"><span class="mp-label">${t2('COMING UP', 'À VENIR')}</span><div class="pw-coming mp-coming" data-coming></div></div>`;
}

// The timeline as beats, headed by the bar in force.
export function beatStrip() {
  return `<div class="mp-tl-head"><span>${t2('Chord timeline', 'Grille d’accords')}</span><span class="mp-bar-chip" data-bar-chip></span></div>
  <div class="mbar-strip" data-grid></div>`;
}

function transposer() {
  return `<span class="mp-transposer"><button type="button" data-tr-step="-1" aria-label="${t2('Transpose down', 'Transposer vers le bas')}">−</button><span data-tr-val>${t2('Original', 'Origine')}</span><button type="button" data-tr-step="1" aria-label="${t2('Transpose up', 'Transposer vers le haut')}">+</button><button type="button" class="mp-tr-audio" data-tr-audio aria-haspopup="menu" aria-label="${t2('Transposed audio', 'Audio transposé')}">${icon('audio-lines', 15)}</button></span>`;
}

export function narrowQuick() {
  return `<div class="mp-quick">
    <span class="mp-label">${t2('Transpose', 'Transposer')}</span>${transposer()}
    <button type="button" class="mp-chip-btn" data-simp aria-pressed="false">${t2('Simplify', 'Simplifier')}</button>
    <button type="button" class="mp-chip-btn" data-tools aria-expanded="false">${icon('sliders-horizontal', 15)}${t2('All tools', 'Tous les outils')}</button>
  </div>`;
}

export function narrowTransport(s) {
  return `<div class="mp-sticky">
    <div class="mp-prog" data-track><div class="mp-prog-fill" data-track-fill></div></div>
    <div class="mp-sticky-row">
      <span class="mp-time" data-cur-time>0:00</span>
      <button type="button" class="mp-icon" data-tgl-loop aria-label="${t2('Loop section', 'Boucler la section')}">${icon('repeat', 20)}</button>
      <button type="button" class="mp-icon" data-prev aria-label="${t2('Previous', 'Précédent')}">${icon('skip-back', 22)}</button>
      <button type="button" class="mp-play" data-play aria-label="${t2('Play', 'Lecture')}">${icon('play', 22)}</button>
      <button type="button" class="mp-icon" data-next-btn aria-label="${t2('Next', 'Suivant')}">${icon('skip-forward', 22)}</button>
      <button type="button" class="mp-icon" data-tgl-metro2 aria-label="${t2('Metronome', 'Métronome')}">${icon('metronome', 20)}</button>
      <span class="mp-time" data-tot-time>${esc(formatSeconds(s.song.duration))}</span>
    </div>
  </div>`;
}

const row = (title, body) => `<div class="mp-tool-row"><span class="mp-tool-name">${title}</span><div class="mp-tool-body">${body}</div></div>`;

// Every tool of the wide page, for fingers: each control is at least 44 px high.
export function toolsSheet(s) {
  const view = s.view;
  const lead = Math.round((s.clock.lead || 0) * 1000);
  const admin = isAdmin();
  const beats = s.song.beats.length > 0;
  return `<div class="mp-shade" data-tools-shade hidden></div>
  <section class="mp-sheet" id="mp-tools" data-tools-sheet hidden role="dialog" aria-label="${t2('Tools', 'Outils')}">
    <div class="mp-sheet-head"><b>${t2('Tools', 'Outils')}</b><button type="button" class="mp-icon" data-tools-close aria-label="${t2('Close', 'Fermer')}">${icon('x', 20)}</button></div>
    ${row(t2('Chords', 'Accords'), `<button type="button" class="pw-seg" data-simp aria-pressed="false">${t2('Simplify', 'Simplifier')}</button><button type="button" class="pw-seg" data-tgl-scroll aria-pressed="false">${t2('Auto-scroll', 'Défilement auto')}</button>`)}
    ${row(t2('Transpose', 'Transposer'), `${transposer()}<button type="button" class="pw-seg" data-view-reset>${t2('Recording’s key', 'Tonalité de l’enregistrement')}</button>`)}
    ${row('Instrument', `<div class="pw-segs">${seg(INSTRUMENT_NAMES.map(([v, en, fr]) => [v, byLang(en, fr)]), 'data-instr', view.instrument)}</div>`)}
    ${row('Capo', `<div class="pw-segs">${seg([[0, byLang('Off', 'Sans')], [1, byLang('1st', '1re')], [2, byLang('2nd', '2e')], [3, byLang('3rd', '3e')]], 'data-capo-pill', view.capo)}</div>`)}
    ${row(t2('Speed', 'Vitesse'), `<div class="pw-segs">${seg(SPEEDS.map((v) => [v, `${v / 100}×`]), 'data-speed-pct', Math.round(view.speed * 100))}</div>`)}
    ${row(t2('Practice', 'Travail'), `<button type="button" class="pw-seg" data-tgl-loop aria-pressed="false">${t2('Loop section', 'Boucler la section')}</button><button type="button" class="pw-seg" data-tgl-metro2 aria-pressed="false">${t2('Metronome', 'Métronome')}</button>`)}
    ${row(t2('Sync', 'Synchro'), `<button type="button" class="pw-seg" data-tgl-sync aria-expanded="false">${t2('Chord lead', 'Avance des accords')}</button>`)}
    ${syncRow(lead)}
    ${admin ? row(t2('Corrections', 'Corrections'), `<button type="button" class="pw-seg" data-edit aria-pressed="false">${t2('Edit chords', 'Modifier les accords')}</button>${
      beats ? `<button type="button" class="pw-seg" data-shift="-0.25">${t2('Chords late? −0.25 s', 'Accords en retard ? −0,25 s')}</button><button type="button" class="pw-seg" data-shift="0.25">${t2('Chords early? +0.25 s', 'Accords en avance ? +0,25 s')}</button>` : ''
    }${s.song.youtubeId ? `<button type="button" class="pw-seg" data-capture>${t2('Extract chords from video', 'Ré-extraire depuis la vidéo')}</button>` : ''}`) : ''}
  </section>`;
}

// Draws the narrow page into `root` and answers its root element.
export function mountNarrow(s, root) {
  root.insertAdjacentHTML(
    'beforeend',
    `<div class="mplayer">${narrowHead(s)}${nowNextCard()}${comingRow()}${beatStrip()}${narrowQuick()}${narrowTransport(s)}${toolsSheet(s)}</div>`,
  );
  return root.querySelector('.mplayer');
}
