// Stage mode: a set played hands-free from a music stand. One song at a time, large: the chord
// now and the next one, the coming bars, the song's place in the set, the entry's note and what
// comes next. Page keys and arrows (what foot pedals send) move between songs, Space plays and
// pauses, and the screen is kept awake for as long as the page is open. Songs that cannot play
// their recording scroll their chart at the song's tempo after a counted bar.
import { AppState, apiRequest } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { chordLabel, keyLabel } from '../theory/labels.js';
import { songChart, playedKey } from '../charts/chart.js';
import { songBars } from '../charts/bars.js';
import { REMOTE_SERVICE_BASE, servedByHost } from '../desktop/host.js';
import { entriesOf, playable, stageHref, setHref, stageAction } from './set-model.js';
import { beatAt, barOfBeat, stageTempo, countInPosition, nextChange, barWindow } from './stage-clock.js';
import { chordNamesPref, chordNamesControl, bindChordNames } from './set-page.js';
import { keepAwake } from './wake.js';
import './sets.css';
import { navigate } from '../frame/navigation.js';

// The set and the songs already fetched stay for the next page turn, so moving on draws from
// memory; the next song's record and recording are fetched while this one plays.
const cache = { setId: null, set: null, songs: new Map(), loadingSet: null };

async function loadSet(id) {
  if (cache.setId === id && cache.set) return cache.set;
  if (cache.setId !== id) {
    cache.setId = id;
    cache.set = null;
    cache.loadingSet = null;
  }
  cache.loadingSet ??= apiRequest(`/api/setlists/${encodeURIComponent(id)}`).then((set) => {
    cache.set = set;
    return set;
  }, (err) => {
    cache.loadingSet = null;
    throw err;
  });
  return cache.loadingSet;
}

function loadSong(songId) {
  if (!cache.songs.has(songId)) {
    const p = apiRequest(`/api/songs/${encodeURIComponent(songId)}`);
    p.catch(() => cache.songs.delete(songId));
    cache.songs.set(songId, p);
  }
  return cache.songs.get(songId);
}

let current = null;

// The next song's recording is fetched while this one plays, so a page turn finds it ready. One
// element at a time: the browser keeps what it fetched in its media cache for the next page.
let warm = null;
function warmRecording(song) {
  if (!song?.audioUrl || typeof document === 'undefined') return;
  const src = audioAddress(song.audioUrl);
  if (warm?.dataset.src === src) return;
  warm?.removeAttribute('src');
  warm = document.createElement('audio');
  warm.preload = 'auto';
  warm.dataset.src = src;
  warm.src = src;
}
// The screen stays awake across page turns: a turn tears one song down and draws the next, so the
// hold is let go only when no stage page follows shortly.
let wake = null;
let wakeTimer = 0;
const HOLD_ACROSS_TURN_MS = 1500;

function holdAwake() {
  clearTimeout(wakeTimer);
  wake ??= keepAwake(byLang('Playing a set on stage', 'Liste jouée sur scène'));
}

function letSleep() {
  clearTimeout(wakeTimer);
  wakeTimer = setTimeout(() => {
    wake?.release();
    wake = null;
  }, HOLD_ACROSS_TURN_MS);
}

export function stageTeardown() {
  if (!current) return;
  const s = current;
  current = null;
  cancelAnimationFrame(s.raf);
  document.removeEventListener('keydown', s.onKey, true);
  s.audio?.pause();
  s.audio?.removeAttribute('src');
  s.audio?.load?.();
  letSleep();
  document.body.classList.remove('stage-open');
}

// Recordings come from the song service, which a page of the desktop's embedded files reaches
// at its own address.
const audioAddress = (url) => (servedByHost && url.startsWith('/') && !url.startsWith('//') ? REMOTE_SERVICE_BASE + url : url);

const fmtKey = (key) => (key ? keyLabel(key, undefined, currentLang()) : '—');

function shell(root) {
  stageTeardown();
  root.replaceChildren();
  document.body.classList.add('stage-open');
  const el = document.createElement('div');
  el.className = 'stage';
  el.setAttribute('data-stage', '');
  root.appendChild(el);
  return el;
}

function endOfSet(el, set) {
  el.innerHTML = `<div class="stage-end" data-stage-end>
    <h1>${escapeHtml(byLang('End of set', 'Fin de la liste'))}</h1>
    <p>${escapeHtml(set.name)}</p>
    <div class="stage-end-actions">
      <a class="btn" href="${escapeHtml(setHref(set.id))}" data-stage-back>${icon('arrow-left', 15)}${escapeHtml(byLang('Back to the set', 'Retour à la liste'))}</a>
      <a class="btn-outline" href="${escapeHtml(stageHref(set.id, playable(entriesOf(set))[0]?.index ?? 0))}">${icon('repeat', 15)}${escapeHtml(byLang('Play again', 'Rejouer'))}</a>
    </div></div>`;
}

export async function stagePage(id, indexText) {
  const root = document.getElementById('app');
  const el = shell(root);
  if (!AppState.user) {
    el.innerHTML = `<div class="stage-end"><p><a href="/login">${escapeHtml(byLang('Log in', 'Connectez-vous'))}</a> ${escapeHtml(byLang('to play your sets.', 'pour jouer vos listes.'))}</p></div>`;
    return el;
  }
  let set;
  try {
    set = await loadSet(String(id));
  } catch (err) {
    el.innerHTML = `<div class="stage-end"><p>${escapeHtml(err.status === 404 ? byLang('This set does not exist.', 'Cette liste n’existe pas.') : err.message)}</p><a class="btn-outline" href="/playlists">${escapeHtml(byLang('Back to playlists', 'Retour aux playlists'))}</a></div>`;
    return el;
  }
  const entries = entriesOf(set);
  const list = playable(entries);
  let index = Number.parseInt(indexText ?? '', 10);
  if (!Number.isInteger(index) || index < 0) index = list[0]?.index ?? 0;
  // A removed song's place moves on to the next song that is there.
  let at = list.findIndex((e) => e.index >= index);
  const s = { raf: 0, audio: null, onKey: null, playing: false, countStart: 0, helpOpen: false };
  current = s;
  holdAwake();

  const go = (to) => {
    if (to < 0) return;
    navigate(to >= list.length ? stageHref(set.id, entries.length) : stageHref(set.id, list[to].index));
  };
  s.onKey = (e) => {
    if (e.target?.closest?.('input, textarea, select, [contenteditable]') || e.altKey || e.ctrlKey || e.metaKey) return;
    const action = stageAction(e.key);
    if (!action) return;
    e.preventDefault();
    e.stopPropagation();
    if (action === 'help') toggleHelp(el, s);
    else if (action === 'leave') navigate(setHref(set.id));
    else if (s.helpOpen) toggleHelp(el, s);
    else if (action === 'next') go(at + 1);
    else if (action === 'previous') go(at < 0 ? list.length - 1 : at - 1);
    else if (action === 'toggle') s.toggle?.();
  };
  document.addEventListener('keydown', s.onKey, true);

  if (at < 0 || !list.length) {
    endOfSet(el, set);
    return el;
  }
  const entry = list[at];
  const next = list[at + 1] ?? null;
  let song;
  try {
    song = await loadSong(entry.songId);
  } catch (err) {
    el.innerHTML = `<div class="stage-end"><p>${escapeHtml(err.message)}</p><a class="btn-outline" href="${escapeHtml(setHref(set.id))}">${escapeHtml(byLang('Back to the set', 'Retour à la liste'))}</a></div>`;
    return el;
  }
  if (current !== s) return el;
  if (next) loadSong(next.songId).then(warmRecording, () => {});
  drawSong(el, s, { set, entry, next, position: at + 1, count: list.length, song, go: () => go(at + 1), back: () => go(at - 1) });
  return el;
}

function toggleHelp(el, s) {
  const old = el.querySelector('[data-stage-help]');
  if (old) {
    old.remove();
    s.helpOpen = false;
    return;
  }
  s.helpOpen = true;
  const rows = [
    ['PageDown · → · Enter', byLang('next song', 'chanson suivante')],
    ['PageUp · ←', byLang('previous song', 'chanson précédente')],
    [byLang('Space', 'Espace'), byLang('play / pause', 'lecture / pause')],
    ['?', byLang('this help', 'cette aide')],
    [byLang('Esc', 'Échap'), byLang('leave stage mode', 'quitter le mode scène')],
  ];
  const help = document.createElement('div');
  help.className = 'stage-help';
  help.setAttribute('data-stage-help', '');
  help.setAttribute('role', 'dialog');
  help.innerHTML = `<h2>${escapeHtml(byLang('Stage keys', 'Touches de scène'))}</h2><dl>${rows.map(([k, v]) => `<dt>${escapeHtml(k)}</dt><dd>${escapeHtml(v)}</dd>`).join('')}</dl>
    <p>${escapeHtml(byLang('Foot pedals that send page or arrow keys work as they are.', 'Les pédales qui envoient les touches page ou flèches fonctionnent telles quelles.'))}</p>`;
  help.addEventListener('click', () => toggleHelp(el, s));
  el.appendChild(help);
}

function drawSong(el, s, { set, entry, next, position, count, song, go, back }) {
  const style = chordNamesPref();
  const lang = currentLang();
  const chart = songChart(song, { transpose: entry.transpose, style });
  const bars = songBars(song);
  const cells = chart.groups.flatMap((g) => g.bars.map((b) => ({ ...b, section: g.bars[0] === b && g.label ? (g.name || g.label) : null })));
  // Per-beat names for the now/next display; "." cells hold the chord before them.
  const names = [];
  for (const b of cells) for (const c of b.cells) names.push(c === '.' ? names[names.length - 1] ?? 'N.C.' : c);
  const show = (c) => (c == null ? '—' : style === 'letters' && c !== 'N.C.' ? chordLabel(c, lang) : c);
  const bpm = stageTempo(song);
  const per = Math.max(1, bars.find((b) => !b.pickup)?.chords.length ?? 4);
  const hasAudio = typeof song.audioUrl === 'string' && song.audioUrl !== '';
  const nextKey = next?.song ? playedKey(next.song.key, next.transpose) : '';

  el.innerHTML = `<header class="stage-top">
      <span class="stage-pos" data-stage-pos>${position}/${count}</span>
      <span class="stage-set">${escapeHtml(set.name)}</span>
      <div class="stage-title"><h1 data-stage-title>${escapeHtml(song.title)}</h1>
        <span class="stage-key">${escapeHtml(byLang('Key', 'Tonalité'))} ${escapeHtml(fmtKey(chart.key))}${chart.tempo ? ` · ${chart.tempo} BPM` : ''} · ${escapeHtml(chart.time)}</span></div>
      <div class="stage-tools">
        <button type="button" class="stage-btn" data-stage-prev aria-label="${escapeHtml(byLang('Previous song', 'Chanson précédente'))}"${position > 1 ? '' : ' disabled'}>${icon('skip-back', 20)}</button>
        <button type="button" class="stage-btn stage-play" data-stage-play aria-label="${escapeHtml(byLang('Play', 'Lecture'))}">${icon('play', 22)}</button>
        <button type="button" class="stage-btn" data-stage-next aria-label="${escapeHtml(byLang('Next song', 'Chanson suivante'))}">${icon('skip-forward', 20)}</button>
        ${chordNamesControl('chord-names stage-names')}
        <button type="button" class="stage-btn" data-stage-help-btn aria-label="${escapeHtml(byLang('Keys', 'Touches'))}">${icon('help-circle', 20)}</button>
        <a class="stage-btn" href="${escapeHtml(setHref(set.id))}" data-stage-exit aria-label="${escapeHtml(byLang('Leave stage mode', 'Quitter le mode scène'))}">${icon('x', 20)}</a>
      </div>
    </header>
    ${entry.note ? `<p class="stage-note" data-stage-note>${escapeHtml(entry.note)}</p>` : ''}
    <div class="stage-now">
      <div class="stage-chord now"><span class="stage-label">${escapeHtml(byLang('NOW', 'MAINTENANT'))}</span><span class="stage-big" data-stage-now>${escapeHtml(show(names[0]))}</span></div>
      <div class="stage-chord next"><span class="stage-label">${escapeHtml(byLang('NEXT', 'ENSUITE'))}</span><span class="stage-big" data-stage-nextchord>${escapeHtml(show(nextChange(names, 0)))}</span></div>
      <div class="stage-count" data-stage-count hidden></div>
    </div>
    <div class="stage-bars" data-stage-bars></div>
    <p class="stage-mode" data-stage-mode>${escapeHtml(hasAudio ? '' : byLang('No recording to play: Space counts one bar in, then the chart moves at the song’s tempo.', 'Pas d’enregistrement à jouer : Espace compte une mesure, puis la grille avance au tempo de la chanson.'))}</p>
    <footer class="stage-next" data-stage-following>${next
      ? `${escapeHtml(byLang('Next:', 'Ensuite :'))} <strong>${escapeHtml(next.song.title)}</strong> · ${escapeHtml(fmtKey(nextKey))}`
      : escapeHtml(byLang('Last song of the set', 'Dernière chanson de la liste'))}</footer>`;

  const $ = (q) => el.querySelector(q);
  const barsEl = $('[data-stage-bars]');
  let shownBar = -2;
  let shownBeat = -2;
  const drawBars = (bar, beat) => {
    if (bar !== shownBar) {
      shownBar = bar;
      const w = barWindow(cells, bar, { min: 4, max: 8 });
      barsEl.innerHTML = w.bars.map((b, k) => `<div class="stage-bar${w.start + k === bar ? ' current' : ''}" data-bar="${w.start + k}">
        ${b.section ? `<span class="stage-section">${escapeHtml(b.section)}</span>` : ''}
        ${b.cells.map((c, j) => `<span class="stage-cell${c === '.' ? ' held' : ''}" data-beat="${b.start + j}">${escapeHtml(c === '.' ? '·' : show(c))}</span>`).join('')}</div>`).join('');
    }
    if (beat !== shownBeat) {
      barsEl.querySelector('.stage-cell.now')?.classList.remove('now');
      barsEl.querySelector(`[data-beat="${beat}"]`)?.classList.add('now');
      shownBeat = beat;
      $('[data-stage-now]').textContent = show(names[Math.max(0, beat)]);
      $('[data-stage-nextchord]').textContent = show(nextChange(names, beat));
    }
  };
  drawBars(0, -1);

  const countEl = $('[data-stage-count]');
  const playBtn = $('[data-stage-play]');
  const setPlaying = (on) => {
    s.playing = on;
    playBtn.innerHTML = icon(on ? 'pause' : 'play', 22);
    playBtn.setAttribute('aria-label', on ? byLang('Pause', 'Pause') : byLang('Play', 'Lecture'));
    el.classList.toggle('is-playing', on);
  };

  // The frame loop reads the one clock in force and redraws only what changed.
  const frame = () => {
    if (current !== s) return;
    let beat = -1;
    if (s.audio && !s.countIn) {
      beat = beatAt(song.beats ?? [], s.audio.currentTime);
    } else if (s.countIn && s.playing) {
      const pos = countInPosition((performance.now() - s.countStart) / 1000 + s.countOffset, bpm, per, names.length);
      countEl.hidden = pos.count === 0;
      if (pos.count) countEl.textContent = String(pos.count);
      beat = pos.beat;
      if (pos.done) {
        setPlaying(false);
        s.countOffset = 0;
      }
    }
    drawBars(barOfBeat(cells, beat), beat);
    s.raf = requestAnimationFrame(frame);
  };

  const startCountIn = () => {
    s.countIn = true;
    s.countStart = performance.now();
    s.countOffset ??= 0;
    setPlaying(true);
  };
  if (hasAudio) {
    // The recording fetched while the song before was open is taken as it is, ready to play.
    const src = audioAddress(song.audioUrl);
    let audio = warm?.dataset.src === src ? warm : null;
    if (audio) warm = null;
    else {
      audio = document.createElement('audio');
      audio.preload = 'auto';
      audio.src = src;
    }
    audio.setAttribute('data-stage-audio', '');
    audio.addEventListener('play', () => setPlaying(true));
    audio.addEventListener('pause', () => setPlaying(false));
    audio.addEventListener('ended', () => setPlaying(false));
    // A recording that cannot be played leaves the chart to the count-in clock.
    audio.addEventListener('error', () => {
      if (current !== s) return;
      s.audio = null;
      $('[data-stage-mode]').textContent = byLang('The recording cannot be played: Space counts one bar in, then the chart moves at the song’s tempo.', 'L’enregistrement ne peut pas être lu : Espace compte une mesure, puis la grille avance au tempo de la chanson.');
    });
    el.appendChild(audio);
    s.audio = audio;
  }
  s.toggle = () => {
    if (s.audio) {
      if (s.audio.paused) s.audio.play().catch(() => {});
      else s.audio.pause();
      return;
    }
    if (s.playing) {
      s.countOffset = (performance.now() - s.countStart) / 1000 + (s.countOffset ?? 0);
      setPlaying(false);
    } else {
      s.countStart = performance.now();
      if (!s.countIn) startCountIn();
      else setPlaying(true);
    }
  };
  playBtn.addEventListener('click', () => s.toggle());
  $('[data-stage-next]').addEventListener('click', go);
  $('[data-stage-prev]').addEventListener('click', back);
  $('[data-stage-help-btn]').addEventListener('click', () => toggleHelp(el, s));
  // A new choice of names redraws the song where it is, without a page turn.
  bindChordNames(el, () => {
    cancelAnimationFrame(s.raf);
    const t = s.audio?.currentTime;
    s.audio?.pause();
    s.audio?.remove();
    drawSong(el, s, { set, entry, next, position, count, song, go, back });
    if (s.audio && Number.isFinite(t)) s.audio.currentTime = t;
  });
  barsEl.addEventListener('click', (e) => {
    const bar = Number(e.target.closest('[data-bar]')?.dataset.bar);
    if (!Number.isInteger(bar) || !s.audio) return;
    s.audio.currentTime = song.beats?.[cells[bar]?.start] ?? 0;
  });
  s.raf = requestAnimationFrame(frame);
}
