// The song page's two layouts, their controls, the keyboard-free page actions (favourite,
// playlists, next, shuffle, fullscreen, the "more" menu), the printable chord sheet and the
// MIDI download. Controls keep no state of their own: their `active` classes mirror the
// player state.
import { Chords } from '../theory/chords.js';
import { AppState, isAdmin } from '../frame/api.js';
import { byLang, translate } from '../frame/lang.js';
import { Prefs, StorageKeys, storageSet } from '../frame/stores.js';
import { avatar, coverArt, escapeHtml, openMenu, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { navigate } from '../frame/router.js';
import { addToPlaylistDialog, midiAddress, songHref, toggleFavorite } from '../catalog/song-forms.js';
import { sidebar } from '../frame/page-frame.js';
import { bigCardChord, bigChordCard, capoText, refreshNowNext, refreshTimeline } from './displays.js';
import { displayChord, sheetLines, stepTranspose, transposedKey } from './timeline.js';
import { nextInSetHref, setlistLabel } from './setlist.js';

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

const SPEEDS = [50, 75, 100, 125];
const INSTRUMENTS = [
  ['guitar', 'Guitar', 'Guitare'],
  ['piano', 'Piano', 'Piano'],
  ['ukulele', 'Ukulele', 'Ukulélé'],
];
const SECTIONS = [
  ['Intro', 'Intro'],
  ['Verse 1', 'Couplet 1'],
  ['Chorus', 'Refrain'],
  ['Verse 2', 'Couplet 2'],
  ['Chorus', 'Refrain'],
  ['Bridge', 'Pont'],
  ['Outro', 'Outro'],
];

const esc = escapeHtml;
const t2 = (en, fr) => esc(byLang(en, fr));

function seg(items, attr, activeValue) {
  return items
    .map(([value, text]) => `<button type="button" class="pw-seg${String(value) === String(activeValue) ? ' active' : ''}" ${attr}="${esc(value)}">${esc(text)}</button>`)
    .join('');
}

function heart(on, size) {
  return icon(on ? 'heart-fill' : 'heart', size);
}

function coverMarkup(song) {
  if (song.thumbnail) return `<img class="cover-thumb" alt="" src="${esc(song.thumbnail)}">`;
  return coverArt(`${song.id ?? ''}${song.title ?? ''}`);
}

function wideMarkup(s) {
  const song = s.song;
  const user = AppState.user;
  const bpm = Number(song.bpm) > 0 ? `${Math.round(song.bpm)} BPM` : '—';
  const sig = song.timeSig ?? song.time_signature ?? '4/4';
  const syncMs = Math.round((s.syncOffset || 0) * 1000);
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
      <div class="cp-info-row"><span>Capo</span><b data-info-capo>${esc(capoText(0))}</b></div>
      <div class="cp-info-row"><span>${t2('Difficulty', 'Difficulté')}</span><b>${esc(translate(Chords.songDifficulty(song)))}</b></div>
    </div>
    <div class="cp-chords-head">${t2('Chords Used', 'Accords utilisés')}</div>
    <div class="cp-chips" data-song-chords></div>
  </aside>
  <main class="pw-col">
    <nav class="pw-crumbs">
      <a href="/library">${t2('My Library', 'Ma bibliothèque')}</a><span class="pw-crumb-sep">/</span><span class="pw-crumb-title">${esc(song.title)}</span>${setChip(s, 'pw-set')}
      <span class="pw-crumbs-right"><a href="/settings">${t2('Settings', 'Paramètres')}</a>
      <button type="button" class="pw-fs" data-fullscreen>${icon('expand', 14)}<span>${t2('Fullscreen', 'Plein écran')}</span></button>
      ${user ? avatar(user.name, 32) : ''}</span>
    </nav>
    <section class="pw-hero">
      <div class="pw-current">
        <div class="pw-eyebrow">${t2('CURRENT CHORD', 'ACCORD ACTUEL')}</div>
        <div class="pw-cur-row"><div class="pw-cur-text"><div class="pw-cur-name" data-cur-name>—</div><div class="pw-cur-sub" data-cur-sub></div></div><div class="pw-cur-dg" data-cur-dg></div></div>
      </div>
      <div class="pw-coming-wrap">
        <div class="pw-eyebrow">${t2('COMING UP', 'À VENIR')}</div>
        <div class="pw-coming" data-coming></div>
      </div>
      <div class="pw-ctrls">
        <div class="pw-ctrl-row"><span>${t2('Speed', 'Vitesse')}</span><div class="pw-segs">${seg(SPEEDS.map((v) => [v, `${v / 100}×`]), 'data-speed-pct', 100)}</div></div>
        <div class="pw-ctrl-row"><span>Instrument</span><div class="pw-segs">${seg(INSTRUMENTS.map(([v, en, fr]) => [v, byLang(en, fr)]), 'data-instr', s.instrument)}</div></div>
        <div class="pw-ctrl-row"><span>Capo</span><div class="pw-segs">${seg([[0, byLang('Off', 'Sans')], [1, byLang('1st', '1re')], [2, byLang('2nd', '2e')], [3, byLang('3rd', '3e')]], 'data-capo-pill', 0)}</div></div>
      </div>
    </section>
    <section class="pw-body">
      <div class="pw-tl-head">
        <h3>${t2('CHORD TIMELINE', 'GRILLE D’ACCORDS')}</h3>
        <div class="pw-tools">
          <button type="button" class="pw-tool${s.autoscroll ? ' active' : ''}" data-tgl-scroll>${t2('Auto-scroll', 'Défilement auto')}</button>
          <span class="pw-transposer" title="${t2('Transpose', 'Transposer')}">
            <button type="button" data-tr-step="-1" aria-label="${t2('Transpose down', 'Transposer vers le bas')}">−</button>
            <button type="button" class="pw-tr-val" data-tr-val aria-label="${t2('Reset transpose', 'Réinitialiser la transposition')}">—</button>
            <button type="button" data-tr-step="1" aria-label="${t2('Transpose up', 'Transposer vers le haut')}">+</button>
          </span>
          <button type="button" class="pw-tool" data-tgl-loop>${icon('repeat', 13)}${t2('Loop section', 'Boucler la section')}</button>
          <button type="button" class="pw-tool active" data-simp title="${t2('Collapse to basic triads', 'Réduire aux triades')}">${t2('Simplify', 'Simplifier')}</button>
          <button type="button" class="pw-tool" data-tgl-metro2 title="${t2('Clicks locked to the detected beats', 'Clic calé sur les temps détectés')}">${t2('Metronome', 'Métronome')}</button>
          <button type="button" class="pw-tool${syncMs ? ' active' : ''}" data-tgl-sync title="${t2('Adjust chord-display lead (compensate for Bluetooth headphones, etc.)', 'Ajuster l’avance d’affichage des accords (pour casques Bluetooth, etc.)')}">${t2('Sync', 'Synchro')}</button>
          ${admin ? `<button type="button" class="pw-tool" data-edit>${t2('Edit chords', 'Modifier les accords')}</button>` : ''}
        </div>
      </div>
      <div class="pw-sync-row" data-sync-row hidden>
        <span>${t2('Chord lead', 'Avance affichage des accords')}</span>
        <button type="button" data-sync-tick="-200">−200</button>
        <input type="range" min="-500" max="500" step="5" value="${syncMs}" data-sync-slider aria-label="${t2('Chord lead', 'Avance affichage des accords')}">
        <button type="button" data-sync-tick="200">+200</button>
        <b data-sync-val>${esc(leadText(syncMs))}</b>
        <button type="button" data-sync-reset>${t2('Reset', 'Réinitialiser')}</button>
        <small>${t2('Higher = chord earlier', 'Plus = accord plus tôt')}</small>
      </div>
      <div class="pw-grid" data-grid></div>
      <div class="pw-wave" data-wave></div>
      <div class="pw-sections" data-sections>${SECTIONS.map(([en, fr], i) => `<button type="button" class="pw-sec" data-sec="${i}">${t2(en, fr)}</button>`).join('')}</div>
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

// Where the song stands in the playlist it was opened from; a link back to the playlists.
function setChip(s, className) {
  if (!s.setlist) return '';
  return `<a class="${className}" href="/playlists" data-setlist>${icon('list-music', 13)}<span>${esc(setlistLabel(s.setlist))}</span></a>`;
}

function formatSeconds(sec) {
  const v = Math.max(0, Math.round(Number(sec) || 0));
  return `${Math.floor(v / 60)}:${String(v % 60).padStart(2, '0')}`;
}

export function leadText(ms) {
  const v = Math.round(Number(ms) || 0);
  return `${v > 0 ? '+' : ''}${v} ms`;
}

function narrowMarkup(s) {
  const song = s.song;
  return `<div class="mplayer">
  <header class="mp-head">
    <a class="mp-back" href="/library" aria-label="${t2('My Library', 'Ma bibliothèque')}">${icon('chevron-down', 20)}</a>
    <div class="mp-head-text"><div class="mp-eyebrow">${t2('NOW PLAYING', 'EN LECTURE')}</div><div class="mp-title">${esc(song.title)} — ${esc(song.artist)}</div>${setChip(s, 'mp-set')}</div>
    <button type="button" class="mp-more" data-more aria-label="More">${icon('more-horizontal', 18)}</button>
  </header>
  <div class="mp-card">
    <div class="mp-half mp-now"><div class="mp-label">${t2('CURRENT', 'ACTUEL')}</div><div class="mp-name" data-cur-name>—</div><div class="mp-sub" data-cur-sub></div><div class="mp-dg" data-cur-dg></div></div>
    <div class="mp-half mp-next" data-next-wrap hidden><div class="mp-label">${t2('NEXT', 'SUIVANT')}</div><div class="mp-name mp-name-next" data-next-name></div><div class="mp-dg" data-next-dg></div></div>
  </div>
  <div class="mp-tl-head"><span>${t2('Chord timeline', 'Grille d’accords')}</span><span class="mp-bar-chip" data-bar-chip></span></div>
  <div class="mbar-strip" data-grid></div>
  <div class="mp-minis">
    <div class="mp-mini"><div class="mp-label">${t2('Transpose', 'Transposer')}</div><div class="mp-mini-row"><button type="button" data-tr-step="-1">−</button><span data-tr-val>${t2('Original', 'Origine')}</span><button type="button" data-tr-step="1">+</button></div></div>
    <div class="mp-mini"><div class="mp-label">Tempo</div><div class="mp-mini-row">${SPEEDS.map((v) => `<button type="button" class="mp-chip${v === 100 ? ' active' : ''}" data-speed-pct="${v}">${v / 100}x</button>`).join('')}</div></div>
  </div>
  <div class="mp-sticky">
    <div class="mp-prog"><div class="mp-prog-fill" data-track-fill></div></div>
    <div class="mp-sticky-row">
      <span class="mp-time" data-cur-time>0:00</span>
      <button type="button" class="mp-icon" data-tgl-loop aria-label="Loop">${icon('repeat', 18)}</button>
      <button type="button" class="mp-icon" data-prev aria-label="Previous">${icon('skip-back', 20)}</button>
      <button type="button" class="mp-play" data-play aria-label="Play">${icon('play', 22)}</button>
      <button type="button" class="mp-icon" data-next-btn aria-label="Next">${icon('skip-forward', 20)}</button>
      <button type="button" class="mp-icon" data-tgl-metro2 aria-label="${t2('Metronome', 'Métronome')}">${icon('metronome', 18)}</button>
      <span class="mp-time" data-tot-time>${esc(formatSeconds(song.duration))}</span>
    </div>
  </div>
</div>`;
}

const q = (root, sel) => root.querySelector(sel);

// ---- Printable chord sheet ----

export function removePrintSheet(doc = document) {
  doc.querySelectorAll('.print-sheet').forEach((el) => el.remove());
  doc.body?.classList.remove('has-print-sheet');
}

export function printSheet(s, doc = document) {
  if (!s.song.beats.length) {
    toast(byLang('No chords to print — extract the chords first', 'Aucun accord à imprimer — extrayez d’abord les accords'), true);
    return null;
  }
  removePrintSheet(doc);
  const sheet = doc.createElement('div');
  sheet.className = 'print-sheet';
  const bpm = Math.round(Number(s.song.bpm) || 0);
  sheet.innerHTML =
    `<h1>${esc(s.song.title)}</h1>` +
    `<div class="print-meta">${esc(`${s.song.artist ?? ''} — Key ${transposedKey(s)} · ${bpm} BPM — Selvaro`)}</div>` +
    `<pre class="print-lines">${esc(sheetLines(s).join('\n'))}</pre>`;
  doc.body.appendChild(sheet);
  doc.body.classList.add('has-print-sheet');
  try {
    doc.defaultView?.print?.();
  } catch {
    // No print dialog here: the sheet stays ready for the next attempt.
  }
  return sheet;
}

// ---- Building and binding ----

export function buildLayout(s, actions) {
  const root = s.root;
  if (s.mobile) {
    root.insertAdjacentHTML('beforeend', narrowMarkup(s));
  } else {
    // The application's navigation stays in the document for its links; the page hides it.
    const nav = sidebar('');
    nav.classList.add('pw-hidden-nav');
    root.appendChild(nav);
    root.insertAdjacentHTML('beforeend', wideMarkup(s));
  }
  const page = root.querySelector(s.mobile ? '.mplayer' : '.pw-app');
  s.layout = s.mobile ? 'm' : 'pw';
  s.dom = {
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
    comingFill: null,
    infoKey: q(page, '[data-info-key]'),
    infoCapo: q(page, '[data-info-capo]'),
    trVal: s.mobile ? null : q(page, '[data-tr-val]'),
    barChip: q(page, '[data-bar-chip]'),
    songChords: q(page, '[data-song-chords]'),
    wave: q(page, '[data-wave]'),
    curTime: q(page, '[data-cur-time]'),
    totTime: q(page, '[data-tot-time]'),
    progFill: q(page, '[data-track-fill]'),
    playBtn: q(page, '[data-play]'),
  };
  bindControls(s, page, actions);
}

function refreshAll(s) {
  s.scSig = '';
  refreshTimeline(s);
  bigChordCard(s, bigCardChord(s, s._lastT ?? 0), true);
}

function transposeBy(s, step) {
  s.transpose = stepTranspose(s.transpose, step);
  refreshAll(s);
  updateNarrowTranspose(s);
}

function updateNarrowTranspose(s) {
  if (!s.mobile) return;
  const el = s.dom.page.querySelector('[data-tr-val]');
  if (el) el.textContent = s.transpose ? `${s.transpose > 0 ? '+' : '\u2212'}${Math.abs(s.transpose)}` : byLang('Original', 'Origine');
}

function setSpeed(s, pct, page) {
  s.speed = pct / 100;
  if (s.audio) {
    if ('preservesPitch' in s.audio) s.audio.preservesPitch = true;
    s.audio.playbackRate = s.speed;
  }
  page.querySelectorAll('[data-speed-pct]').forEach((b) => b.classList.toggle('active', Number(b.dataset.speedPct) === pct));
}

function setLead(s, ms, page) {
  const v = Math.max(-500, Math.min(500, Math.round(Number(ms) || 0)));
  s.syncOffset = v / 1000;
  storageSet(StorageKeys.syncOffsetMs, String(v));
  const slider = q(page, '[data-sync-slider]');
  if (slider && Number(slider.value) !== v) slider.value = String(v);
  const val = q(page, '[data-sync-val]');
  if (val) val.textContent = leadText(v);
  q(page, '[data-tgl-sync]')?.classList.toggle('active', v !== 0);
}

function toggleLoop(s, btn) {
  if (s.loop.a != null) {
    s.loop = { a: null, b: null };
    s.loopSelect = false;
    btn?.classList.remove('active');
    refreshTimeline(s);
    return;
  }
  s.loopSelect = !s.loopSelect;
  btn?.classList.toggle('active', s.loopSelect);
  if (s.loopSelect) toast(byLang('Click the first beat of the loop', 'Cliquez le premier temps de la boucle'));
}

function beatClick(s, i, actions, el) {
  if (!Number.isInteger(i) || i < 0 || i >= s.song.beats.length) return;
  if (s.editMode) {
    s.openEditor?.(i, el);
    return;
  }
  if (s.loopSelect) {
    if (s.loop.a == null) {
      s.loop = { a: i, b: null };
      toast(byLang('Loop start set — click the end beat', 'Début de boucle — cliquez la fin'));
    } else {
      const a = s.loop.a;
      s.loop = { a: Math.min(a, i), b: Math.max(a, i) };
      s.loopSelect = false;
    }
    refreshTimeline(s);
    return;
  }
  actions.seekToBeat(i);
}

function simplifyFlip(s, page, withMessage) {
  s.simplify = !s.simplify;
  q(page, '[data-simp]')?.classList.toggle('active', s.simplify);
  refreshAll(s);
  if (withMessage) toast(s.simplify ? byLang('Chords simplified', 'Accords simplifiés') : byLang('Full chords', 'Accords complets'));
}

function editFlip(s, page) {
  s.editMode = !s.editMode;
  q(page, '[data-edit]')?.classList.toggle('active', s.editMode);
  s.closeEditor?.();
}

function nextSong(s, actions) {
  // From a playlist, Next follows the set; after its last song there is nothing further to go to.
  if (s.setlist) {
    const href = nextInSetHref(s.setlist);
    if (href) navigate(href);
    else toast(byLang('This is the last song of the playlist', 'C’est la dernière chanson de la playlist'));
    return;
  }
  const next = s.related[0];
  if (next) navigate(songHref(next));
  else actions.stepBeats(4);
}

function shuffle(s) {
  const pool = (AppState.songs ?? []).filter((x) => x && String(x.id) !== String(s.song.id));
  if (!pool.length) return;
  const pick = pool[Math.floor(Math.random() * pool.length)];
  navigate(songHref(pick));
}

function favorite(s, btn) {
  const done = (now) => {
    s.favorite = !!now;
    if (!btn.isConnected) return;
    btn.classList.toggle('faved', s.favorite);
    btn.classList.toggle('on', s.favorite);
    btn.innerHTML = heart(s.favorite, s.mobile ? 17 : 15);
  };
  toggleFavorite(s.song, done);
}

function moreMenu(s, anchor) {
  const items = [
    { icon: 'list-music', label: 'Playlists', fn: () => addToPlaylistDialog(s.song) },
    { icon: 'download', label: 'MIDI', fn: () => globalThis.location.assign(midiAddress(s.song)) },
    { icon: 'printer', label: byLang('Print', 'Imprimer'), fn: () => printSheet(s) },
  ];
  if (!s.mobile) {
    const page = s.dom.page;
    items.push(
      { icon: 'zap', label: `${s.simplify ? '✓ ' : ''}${byLang('Simplify', 'Simplifier')}`, fn: () => simplifyFlip(s, page, false) },
      { icon: 'arrow-up-down', label: byLang('Transpose +1', 'Transposer +1'), fn: () => transposeBy(s, 1) },
      { icon: 'arrow-up-down', label: byLang('Transpose \u22121', 'Transposer \u22121'), fn: () => transposeBy(s, -1) },
    );
    if (isAdmin()) {
      if (s.song.beats.length && typeof s.shiftSync === 'function') {
        items.push(
          { icon: 'history', label: byLang('Chords late? Shift −0.25s', 'Accords en retard ? Décaler −0,25 s'), fn: () => s.shiftSync(-0.25) },
          { icon: 'history', label: byLang('Chords early? Shift +0.25s', 'Accords en avance ? Décaler +0,25 s'), fn: () => s.shiftSync(0.25) },
        );
      }
      items.push({ icon: 'pencil', label: `${s.editMode ? '✓ ' : ''}${byLang('Edit chords', 'Modifier les accords')}`, fn: () => editFlip(s, page) });
      if (s.song.youtubeId && typeof s.captureFromVideo === 'function') {
        items.push({ icon: 'youtube', label: byLang('Extract chords from video', 'Ré-extraire depuis la vidéo'), fn: () => s.captureFromVideo() });
      }
    }
  }
  openMenu(anchor, items);
}

// Pressing and dragging on a bar: the pointer's fraction of its width, clamped to 0..1.
function dragBar(el, onFraction) {
  if (!el) return;
  const at = (e) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 ? Math.max(0, Math.min(1, (e.clientX - r.left) / r.width)) : 0;
  };
  el.addEventListener('mousedown', (e) => {
    e.preventDefault();
    onFraction(at(e));
    const move = (ev) => onFraction(at(ev));
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  });
}

function bindControls(s, page, actions) {
  page.addEventListener('click', (e) => {
    if (!actions.alive()) return;
    const t = e.target.closest('button, [data-sec]');
    if (!t || !page.contains(t)) return;
    const d = t.dataset;
    if ('play' in d) return actions.togglePlay();
    if ('prev' in d) return actions.stepBeats(-4);
    if ('nextBtn' in d) return nextSong(s, actions);
    if ('shuffle' in d) return shuffle(s);
    if ('fav' in d) return favorite(s, t);
    if ('more' in d) return moreMenu(s, t);
    if ('slot' in d) return beatClick(s, s.winStart + Number(d.slot), actions, t);
    if (t.classList.contains('mpill')) return beatClick(s, Number(d.i), actions, t);
    if ('chord' in d && t.classList.contains('cp-chip')) {
      const n = s.song.beats.length;
      for (let i = 0; i < n; i++) if (displayChord(s, i) === d.chord) return actions.seekToBeat(i);
      return;
    }
    if ('speedPct' in d) return setSpeed(s, Number(d.speedPct), page);
    if ('instr' in d) {
      s.instrument = d.instr;
      Prefs.set({ instrument: d.instr });
      page.querySelectorAll('[data-instr]').forEach((b) => b.classList.toggle('active', b === t));
      s.scSig = '';
      refreshNowNext(s, true);
      bigChordCard(s, bigCardChord(s, s._lastT ?? 0), true);
      return;
    }
    if ('capoPill' in d) {
      s.capo = Number(d.capoPill) || 0;
      page.querySelectorAll('[data-capo-pill]').forEach((b) => b.classList.toggle('active', b === t));
      s.scSig = '';
      refreshNowNext(s, true);
      bigChordCard(s, bigCardChord(s, s._lastT ?? 0), true);
      return;
    }
    if ('tglScroll' in d) {
      s.autoscroll = !s.autoscroll;
      t.classList.toggle('active', s.autoscroll);
      return;
    }
    if ('trStep' in d) return transposeBy(s, Number(d.trStep));
    if ('trVal' in d) {
      if (!s.transpose) return;
      s.transpose = 0;
      refreshAll(s);
      toast(byLang('Original key', 'Tonalité d’origine'));
      return;
    }
    if ('tglLoop' in d) return toggleLoop(s, t);
    if ('simp' in d) return simplifyFlip(s, page, true);
    if ('tglMetro2' in d) {
      s.metronome = !s.metronome;
      t.classList.toggle('active', s.metronome);
      if (s.metronome) actions.metronomeClick(true);
      return;
    }
    if ('tglSync' in d) {
      const row = q(page, '[data-sync-row]');
      if (row) row.hidden = !row.hidden;
      return;
    }
    if ('edit' in d) return editFlip(s, page);
    if ('syncTick' in d) return setLead(s, Number(d.syncTick), page);
    if ('syncReset' in d) return setLead(s, 0, page);
    if ('fullscreen' in d) return toggleFullscreen();
    if ('sec' in d) return actions.seekFraction(Number(d.sec) / 7);
    if ('repeat' in d) {
      if (!s.audio) return;
      s.audio.loop = !s.audio.loop;
      t.classList.toggle('on', !!s.audio.loop);
      return;
    }
    if ('capture' in d) s.captureFromVideo?.();
  });
  q(page, '[data-sync-slider]')?.addEventListener('input', (e) => setLead(s, e.target.value, page));
  dragBar(q(page, '[data-track]'), (f) => actions.seekFraction(f));
  dragBar(q(page, '[data-wave]'), (f) => actions.seekFraction(f));
  const vol = q(page, '[data-vol]');
  dragBar(vol, (f) => {
    if (s.audio) s.audio.volume = f;
    const fill = vol.firstElementChild;
    if (fill) fill.style.width = `${(f * 100).toFixed(1)}%`;
  });
}

function toggleFullscreen(doc = document) {
  try {
    if (doc.fullscreenElement) doc.exitFullscreen?.()?.catch?.(() => {});
    else doc.documentElement.requestFullscreen?.()?.catch?.(() => {});
  } catch {
    // Full screen refused: nothing happens.
  }
}
