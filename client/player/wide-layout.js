// The wide song page: the song's card, its facts and chords in a sidebar; the current chord, what
// comes next and the listener's choices at the top of a column; the chord timeline, the sections
// and the chord display below; the transport at the foot.
import { Chords } from '../theory/chords.js';
import { AppState, isAdmin } from '../frame/api.js';
import { byLang, translate } from '../frame/lang.js';
import { avatar, coverArt, escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { sidebar } from '../frame/page-frame.js';
import { capoText } from './displays.js';
import { timeSignatureOf } from './timeline.js';
import { INSTRUMENT_NAMES, SPEEDS, formatSeconds, heart, sectionButtons, seg, setChip, syncRow, t2 } from './controls.js';

export const RINGS_OPTIONS = Object.freeze({
  color: '#2ecc71',
  colorTwo: '#4d8cff',
  ringCount: 6,
  attenuation: 9,
  lineThickness: 2,
  baseRadius: 0.32,
  radiusStep: 0.11,
  scaleRate: 0.12,
  opacity: 0.55,
  noiseAmount: 0.08,
  ringGap: 1.5,
  fadeIn: 0.7,
  fadeOut: 0.55,
  speed: 0.35,
  followMouse: true,
  mouseInfluence: 0.18,
  parallax: 0.04,
});


const esc = escapeHtml;



function coverMarkup(song) {
  if (song.thumbnail) return `<img class="cover-thumb" alt="" src="${esc(song.thumbnail)}">`;
  return coverArt(`${song.id ?? ''}${song.title ?? ''}`);
}

function wideMarkup(s) {
  const song = s.song;
  const user = AppState.user;
  const bpm = Number(song.bpm) > 0 ? `${Math.round(song.bpm)} BPM` : '—';
  const sig = timeSignatureOf(song);
  const syncMs = Math.round((s.clock.lead || 0) * 1000);
  const view = s.view;
  const admin = isAdmin();
  return `<div class="pw-app">
  <aside class="cp-sidebar">
    <div class="cp-rings" data-cp-rings aria-hidden="true"></div>
    <a class="cp-brand" href="/">${icon('music-4', 18)}<span>Selvaro</span></a>
    <div class="cp-song">
      <div class="cp-song-cover" data-yt-cover>${coverMarkup(song)}</div>
      <div class="cp-song-title">${esc(song.title)}</div>
      <div class="cp-song-artist">${esc(song.artist)}</div>
      <div class="cp-actions">
        <button type="button" class="cp-like${s.favorite ? ' on faved' : ''}" data-fav title="${t2('Like', 'Aimer')}" aria-label="${t2('Like', 'Aimer')}">${heart(s.favorite, 15)}</button>
        <button type="button" class="cp-more" data-more title="More" aria-label="More">${icon('more-horizontal', 16)}</button>
      </div>
    </div>
    <div class="cp-info">
      <div class="cp-info-row"><span>${t2('Key', 'Tonalité')}</span><b data-info-key>—</b></div>
      <div class="cp-info-row"><span>Tempo</span><b>${esc(bpm)}</b></div>
      <div class="cp-info-row"><span>${t2('Time Sig', 'Mesure')}</span><b>${esc(sig)}</b></div>
      <div class="cp-info-row"><span>Capo</span><b data-info-capo>${esc(capoText(view.capo))}</b></div>
      <div class="cp-info-row"><span>${t2('Difficulty', 'Difficulté')}</span><b>${esc(translate(Chords.songDifficulty(song)))}</b></div>
    </div>
    <div class="cp-chords-head">${t2('Chords Used', 'Accords utilisés')}</div>
    <div class="cp-chips" data-song-chords></div>
  </aside>
  <main class="pw-col">
    <nav class="pw-crumbs">
      <a href="${esc(s.from.href)}" data-crumb-from>${esc(s.from.label)}</a><span class="pw-crumb-sep">/</span><span class="pw-crumb-title">${esc(song.title)}</span>${setChip(s, 'pw-set')}
      <span class="pw-crumbs-right"><a href="/settings">${t2('Settings', 'Paramètres')}</a>
      <button type="button" class="pw-fs" data-fullscreen>${icon('expand', 14)}<span>${t2('Fullscreen', 'Plein écran')}</span></button>
      ${user ? avatar(user.name, 32) : ''}</span>
    </nav>
    <section class="pw-hero">
      <div class="pw-current">
        <div class="pw-eyebrow">${t2('CURRENT CHORD', 'ACCORD ACTUEL')}</div>
        <div class="pw-cur-row"><div class="pw-cur-text"><div class="pw-cur-name" data-cur-name>—</div><div class="pw-cur-sub" data-cur-sub></div></div><div class="pw-cur-dg" data-cur-dg role="button" tabindex="0" title="${t2('Show the diagram large', 'Agrandir le diagramme')}" aria-label="${t2('Show the diagram large', 'Agrandir le diagramme')}"></div></div>
      </div>
      <div class="pw-coming-wrap">
        <div class="pw-eyebrow">${t2('COMING UP', 'À VENIR')}</div>
        <div class="pw-coming" data-coming></div>
      </div>
      <div class="pw-ctrls">
        <div class="pw-ctrl-row"><span>${t2('Speed', 'Vitesse')}</span><div class="pw-segs">${seg(SPEEDS.map((v) => [v, `${v / 100}×`]), 'data-speed-pct', Math.round(view.speed * 100))}</div></div>
        <div class="pw-ctrl-row"><span>Instrument</span><div class="pw-segs">${seg(INSTRUMENT_NAMES.map(([v, en, fr]) => [v, byLang(en, fr)]), 'data-instr', view.instrument)}</div></div>
        <div class="pw-ctrl-row"><span>Capo</span><div class="pw-segs">${seg([[0, byLang('Off', 'Sans')], [1, byLang('1st', '1re')], [2, byLang('2nd', '2e')], [3, byLang('3rd', '3e')]], 'data-capo-pill', view.capo)}</div><button type="button" class="pw-seg pw-reset" data-view-reset title="${t2('Transposition and capo back to the recording', 'Transposition et capo comme l’enregistrement')}">${t2('Recording’s key', 'Tonalité de l’enregistrement')}</button></div>
      </div>
    </section>
    <section class="pw-body">
      <div class="pw-tl-head">
        <h3>${t2('CHORD TIMELINE', 'GRILLE D’ACCORDS')}</h3>
        <div class="pw-tools">
          <button type="button" class="pw-tool${view.autoscroll ? ' active' : ''}" data-tgl-scroll>${t2('Auto-scroll', 'Défilement auto')}</button>
          <span class="pw-transposer" title="${t2('Transpose', 'Transposer')}">
            <button type="button" data-tr-step="-1" aria-label="${t2('Transpose down', 'Transposer vers le bas')}">−</button>
            <button type="button" class="pw-tr-val" data-tr-val data-shows-key aria-label="${t2('Reset transpose', 'Réinitialiser la transposition')}">—</button>
            <button type="button" data-tr-step="1" aria-label="${t2('Transpose up', 'Transposer vers le haut')}">+</button>
            <button type="button" class="pw-tr-audio" data-tr-audio aria-haspopup="menu" aria-label="${t2('Transposed audio', 'Audio transposé')}" title="${t2('Transposed audio', 'Audio transposé')}">${icon('audio-lines', 13)}</button>
          </span>
          <button type="button" class="pw-tool" data-tgl-loop>${icon('repeat', 13)}${t2('Loop section', 'Boucler la section')}</button>
          <button type="button" class="pw-tool${view.simplify ? ' active' : ''}" data-simp title="${t2('Collapse to basic triads', 'Réduire aux triades')}">${t2('Simplify', 'Simplifier')}</button>
          <button type="button" class="pw-tool" data-tgl-metro2 title="${t2('Clicks locked to the detected beats', 'Clic calé sur les temps détectés')}">${t2('Metronome', 'Métronome')}</button>
          <button type="button" class="pw-tool${syncMs ? ' active' : ''}" data-tgl-sync aria-expanded="false" title="${t2('Adjust chord-display lead (compensate for Bluetooth headphones, etc.)', 'Ajuster l’avance d’affichage des accords (pour casques Bluetooth, etc.)')}">${t2('Sync', 'Synchro')}</button>
          ${admin ? `<button type="button" class="pw-tool" data-edit>${t2('Edit chords', 'Modifier les accords')}</button>` : ''}
        </div>
      </div>
      ${syncRow(syncMs)}
      <div class="pw-grid" data-grid></div>
      <div class="pw-wave" data-wave></div>
      ${sectionButtons(s.song)}
      <div class="pw-display-area">
        <div class="pw-eyebrow pw-flow-head">${t2('CHORD DISPLAY', 'AFFICHAGE DES ACCORDS')}</div>
        <div class="pw-display-row"><div class="pw-big" data-bigchord></div><div class="pw-flow" data-display></div></div>
      </div>
    </section>
    <footer class="pw-transport">
      <div class="pw-tbtns">
        <button type="button" data-prev aria-label="Previous">${icon('skip-back', 18)}</button>
        <button type="button" class="pw-play" data-play aria-label="Play">${icon('play', 20)}</button>
        <button type="button" data-next-btn aria-label="Next">${icon('skip-forward', 18)}</button>
      </div>
      <span class="pw-time" data-cur-time>0:00</span>
      <div class="pw-track" data-track><div class="pw-track-fill" data-track-fill></div></div>
      <span class="pw-time" data-tot-time>${esc(formatSeconds(song.duration))}</span>
      <button type="button" class="pw-icon-btn" data-repeat title="Repeat">${icon('repeat', 16)}</button>
      <button type="button" class="pw-icon-btn" data-shuffle title="Shuffle">${icon('shuffle', 16)}</button>
      <span class="pw-vol-ic">${icon('volume-2', 16)}</span>
      <div class="pw-vol" data-vol><div class="pw-vol-fill" style="width:100%"></div></div>
    </footer>
  </main>
</div>`;
}

// Draws the wide page into `root` and answers its root element.
export function mountWide(s, root) {
  // The application's navigation stays in the document for its links; the page hides it.
  const nav = sidebar('');
  nav.classList.add('pw-hidden-nav');
  root.appendChild(nav);
  root.insertAdjacentHTML('beforeend', wideMarkup(s));
  return root.querySelector('.pw-app');
}
