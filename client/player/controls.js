// The song page's controls, for either layout: what each button, pill, slider and menu item
// does to the page (its listener's view, its clock, its modes), and the small pieces of markup
// that both layouts (and stage mode) draw controls with. Controls keep no state of their own:
// their `active` classes mirror the page.
import { AppState, apiRequest, isAdmin } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { Prefs, StorageKeys, storageSet } from '../frame/stores.js';
import { escapeHtml, openMenu, openModal, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { navigate } from '../frame/router.js';
import { addToPlaylistDialog, midiAddress, songHref, toggleFavorite } from '../catalog/song-forms.js';
import { bigCardChord, bigChordCard, forgetDrawn, redraw, refreshNowNext, refreshTimeline, slotBeat } from './displays.js';
import { chordEditor, closeEditor, shiftSync } from './editor.js';
import { printSheet } from './print-sheet.js';
import { songSections, sectionTitle, SECTION_WORDS } from '../charts/bars.js';
import { chordProDialog } from '../charts/chordpro-dialog.js';
import { displayChord, freezeSong, normalizeSong, stepTranspose } from './timeline.js';
import { nextInSetHref, setlistLabel } from './setlist.js';

export const SPEEDS = [50, 75, 100, 125];
export const INSTRUMENT_NAMES = [
  ['guitar', 'Guitar', 'Guitare'],
  ['piano', 'Piano', 'Piano'],
  ['ukulele', 'Ukulele', 'Ukulélé'],
];

const esc = escapeHtml;
export const t2 = (en, fr) => esc(byLang(en, fr));
const q = (root, sel) => root.querySelector(sel);

// A row of segment buttons, the one whose value is `activeValue` marked.
export function seg(items, attr, activeValue) {
  return items
    .map(([value, text]) => `<button type="button" class="pw-seg${String(value) === String(activeValue) ? ' active' : ''}" ${attr}="${esc(value)}">${esc(text)}</button>`)
    .join('');
}

export function heart(on, size) {
  return icon(on ? 'heart-fill' : 'heart', size);
}

// Where the song stands in the playlist it was opened from; a link back to the playlists.
export function setChip(page, className) {
  if (!page.setlist) return '';
  return `<a class="${className}" href="/set/${encodeURIComponent(String(page.setlist.id))}" data-setlist>${icon('list-music', 13)}<span>${esc(setlistLabel(page.setlist))}</span></a>`;
}

export function formatSeconds(sec) {
  const v = Math.max(0, Math.round(Number(sec) || 0));
  return `${Math.floor(v / 60)}:${String(v % 60).padStart(2, '0')}`;
}

export function leadText(ms) {
  const v = Math.round(Number(ms) || 0);
  return `${v > 0 ? '+' : ''}${v} ms`;
}

const narrow = (s) => s.layout === 'narrow';

function transposeBy(s, step) {
  s.view.transpose = stepTranspose(s.view.transpose, step);
  redraw(s);
  showNarrowTranspose(s);
  s.hear?.();
}

function showNarrowTranspose(s) {
  const el = s.dom.page.querySelector('[data-tr-val]:not([data-shows-key])');
  const t = s.view.transpose;
  if (el) el.textContent = t ? `${t > 0 ? '+' : '\u2212'}${Math.abs(t)}` : byLang('Original', 'Origine');
}

function setSpeed(s, pct, page) {
  s.view.speed = pct / 100;
  const media = s.clock.media;
  if (media) {
    // The element keeps its pitch by itself unless the transposing worklet does it (s.hear).
    if ('preservesPitch' in media && !s.audioShift?.routed) media.preservesPitch = true;
    media.playbackRate = s.view.speed;
  }
  page.querySelectorAll('[data-speed-pct]').forEach((b) => b.classList.toggle('active', Number(b.dataset.speedPct) === pct));
  s.hear?.();
}

function setLead(s, ms, page) {
  const v = Math.max(-500, Math.min(500, Math.round(Number(ms) || 0)));
  s.clock.lead = v / 1000;
  storageSet(StorageKeys.syncOffsetMs, String(v));
  const slider = q(page, '[data-sync-slider]');
  if (slider && Number(slider.value) !== v) slider.value = String(v);
  const val = q(page, '[data-sync-val]');
  if (val) val.textContent = leadText(v);
  q(page, '[data-tgl-sync]')?.classList.toggle('active', v !== 0);
}

function toggleLoop(s, btn) {
  if (s.view.loop.a != null) {
    s.view.loop = { a: null, b: null };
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
    chordEditor(s, i, el);
    return;
  }
  if (s.loopSelect) {
    const loop = s.view.loop;
    if (loop.a == null) {
      s.view.loop = { a: i, b: null };
      toast(byLang('Loop start set — click the end beat', 'Début de boucle — cliquez la fin'));
    } else {
      s.view.loop = { a: Math.min(loop.a, i), b: Math.max(loop.a, i) };
      s.loopSelect = false;
    }
    refreshTimeline(s);
    return;
  }
  actions.seekToBeat(i);
}

function simplifyFlip(s, page, withMessage) {
  s.view.simplify = !s.view.simplify;
  q(page, '[data-simp]')?.classList.toggle('active', s.view.simplify);
  redraw(s);
  if (withMessage) toast(s.view.simplify ? byLang('Chords simplified', 'Accords simplifiés') : byLang('Full chords', 'Accords complets'));
}

function editFlip(s, page) {
  s.editMode = !s.editMode;
  q(page, '[data-edit]')?.classList.toggle('active', s.editMode);
  closeEditor();
}

// A new instrument or capo changes the diagrams and names shown, not the grid.
function redrawShapes(s) {
  forgetDrawn(s);
  refreshNowNext(s, true);
  bigChordCard(s, bigCardChord(s, s.time ?? 0), true);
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
    btn.innerHTML = heart(s.favorite, narrow(s) ? 17 : 15);
  };
  toggleFavorite(s.song, done);
}

// The transposer's popover: whether the recording follows the chords into the new key. A video
// cannot be processed, so it says so instead.
export function transposeAudioItems(s, flip) {
  if (s.song.youtubeId && !s.song.audioUrl) {
    return [{ icon: 'youtube', label: byLang('Videos keep their own key: only the chords are transposed', 'Les vidéos gardent leur tonalité : seuls les accords sont transposés') }];
  }
  const on = Prefs.get().transposeAudio !== false;
  return [{ icon: 'audio-lines', label: `${on ? '✓ ' : ''}${byLang('Transpose the audio too', 'Transposer aussi l’audio')}`, fn: flip }];
}

function transposeAudioMenu(s, anchor) {
  openMenu(
    anchor,
    transposeAudioItems(s, () => {
      Prefs.set({ transposeAudio: Prefs.get().transposeAudio === false });
      s.hear?.();
    }),
  );
}

// The song's own sections, found where its music repeats; a song where nothing repeats has none
// rather than parts cut to an invented length.
export function sectionButtons(song) {
  const sections = songSections(song);
  if (!sections.length) return '<div class="pw-sections" data-sections hidden></div>';
  const lang = currentLang();
  return `<div class="pw-sections" data-sections>${sections.map((sec) => `<button type="button" class="pw-sec" data-sec-beat="${sec.start}" data-sec-label="${escapeHtml(sec.label)}" title="${escapeHtml(`${byLang('Bar', 'Mesure')} ${sec.startBar + 1}`)}">${escapeHtml(sectionTitle(sec, lang))}</button>`).join('')}</div>`;
}

const CHORD_NAMES = [
  ['letters', 'Chord names: Letters', 'Noms des accords : lettres'],
  ['nashville', 'Chord names: Nashville numbers', 'Noms des accords : chiffres Nashville'],
  ['roman', 'Chord names: Roman numerals', 'Noms des accords : chiffres romains'],
];

// One preference for every chart (song page, stage, cards, print, export); the page redraws its
// names at once.
function setChordNames(s, style) {
  s.view.chordNames = style;
  Prefs.set({ chordNames: style });
  forgetDrawn(s);
  redraw(s);
}

// The song with a new record from the service (named sections, a bar taken from a chart): the
// displays and the section buttons follow it.
function takeRecord(s, saved) {
  if (!saved || String(saved.id) !== String(s.song.id)) return;
  s.song = freezeSong(normalizeSong(saved));
  const old = s.dom.page?.querySelector('[data-sections]');
  if (old) old.outerHTML = sectionButtons(s.song);
  forgetDrawn(s);
  refreshTimeline(s);
}

function openChordPro(s) {
  chordProDialog(s.song, { transpose: s.view.transpose, style: s.view.chordNames, admin: isAdmin(), onChange: (saved) => takeRecord(s, saved) });
}

function nameSectionsDialog(s) {
  const letters = [...new Map(songSections(s.song).map((sec) => [sec.label, sec])).values()];
  const words = SECTION_WORDS.map(([en, fr]) => `<option value="${escapeHtml(en)}">${escapeHtml(byLang(en, fr))}</option>`).join('');
  const backdrop = openModal(`<h3 class="modal-title">${escapeHtml(byLang('Name sections', 'Nommer les sections'))}</h3>
    <p class="modal-text small">${escapeHtml(byLang('Sections are found where the music repeats; every return of a letter takes its name.', 'Les sections sont trouvées là où la musique se répète ; chaque retour d’une lettre prend son nom.'))}</p>
    <form class="dialog-form dialog-stack" data-name-sections>${letters.map((sec) => `<label class="sec-name-row"><span class="pc-letter">${escapeHtml(sec.label)}</span>
      <input type="text" name="${escapeHtml(sec.label)}" maxlength="40" list="sec-words" value="${escapeHtml(sec.name ?? '')}" placeholder="${escapeHtml(byLang('Verse, Chorus, Bridge…', 'Couplet, Refrain, Pont…'))}"></label>`).join('')}
      <datalist id="sec-words">${words}</datalist>
      <div class="modal-foot"><button type="button" class="btn-outline" data-close>${escapeHtml(byLang('Cancel', 'Annuler'))}</button><button type="submit" class="btn">${escapeHtml(byLang('Save', 'Enregistrer'))}</button></div>
    </form>`);
  const form = backdrop.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const sectionNames = Object.fromEntries(letters.map((sec) => [sec.label, form.elements[sec.label].value.trim().slice(0, 40)]));
    try {
      const saved = await apiRequest(`/api/songs/${encodeURIComponent(s.song.id)}`, { method: 'PATCH', json: { sectionNames } });
      backdrop.remove();
      toast(byLang('Section names saved', 'Noms de sections enregistrés'));
      takeRecord(s, saved);
    } catch (err) {
      toast(err?.message ?? String(err), true);
    }
  });
}

function moreMenu(s, anchor, actions) {
  const items = [
    { icon: 'list-music', label: 'Playlists', fn: () => addToPlaylistDialog(s.song) },
    { icon: 'download', label: 'MIDI', fn: () => globalThis.location.assign(midiAddress(s.song)) },
    { icon: 'printer', label: byLang('Print', 'Imprimer'), fn: () => printSheet(s) },
  ];
  if (!narrow(s)) {
    const page = s.dom.page;
    items.push(
      { icon: 'zap', label: `${s.view.simplify ? '✓ ' : ''}${byLang('Simplify', 'Simplifier')}`, fn: () => simplifyFlip(s, page, false) },
      { icon: 'arrow-up-down', label: byLang('Transpose +1', 'Transposer +1'), fn: () => transposeBy(s, 1) },
      { icon: 'arrow-up-down', label: byLang('Transpose \u22121', 'Transposer \u22121'), fn: () => transposeBy(s, -1) },
    );
    if (isAdmin()) {
      if (s.song.beats.length) {
        items.push(
          { icon: 'history', label: byLang('Chords late? Shift −0.25s', 'Accords en retard ? Décaler −0,25 s'), fn: () => shiftSync(s, -0.25) },
          { icon: 'history', label: byLang('Chords early? Shift +0.25s', 'Accords en avance ? Décaler +0,25 s'), fn: () => shiftSync(s, 0.25) },
        );
      }
      items.push({ icon: 'pencil', label: `${s.editMode ? '✓ ' : ''}${byLang('Edit chords', 'Modifier les accords')}`, fn: () => editFlip(s, page) });
      if (songSections(s.song).length) items.push({ icon: 'pencil', label: byLang('Name sections…', 'Nommer les sections…'), fn: () => nameSectionsDialog(s) });
      if (s.song.youtubeId) {
        items.push({ icon: 'youtube', label: byLang('Extract chords from video', 'Ré-extraire depuis la vidéo'), fn: () => actions.captureFromVideo() });
      }
    }
  }
  // Charts for the band: the ChordPro file and how chords are named, after the page's own tools.
  items.push(
    { icon: 'file-text', label: 'ChordPro', fn: () => openChordPro(s) },
    ...CHORD_NAMES.map(([style, en, fr]) => ({
      icon: 'key',
      label: `${s.view.chordNames === style ? '✓ ' : ''}${byLang(en, fr)}`,
      fn: () => setChordNames(s, style),
    })),
  );
  if (isAdmin()) {
    // The page is drawn again from the service afterwards, so every display shows the new details.
    // Loaded on use: the song page's chunk must not import the catalogue's, which imports it.
    items.push({
      icon: 'settings-2',
      label: byLang('Edit details', 'Modifier les détails'),
      fn: () => import('../catalog/song-details.js').then((m) => m.editDetailsDialog(s.song, { onSaved: () => globalThis.__route?.() })),
    });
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

// Binds every control inside `page` (the layout's root element) to the open page `s`. `actions`
// are the page's own doings: play, seeks, a click of the metronome, the video capture, and
// `alive()`, false once the page has gone.
export function bindControls(s, page, actions) {
  page.addEventListener('click', (e) => {
    if (!actions.alive()) return;
    const t = e.target.closest('button, [data-sec]');
    if (!t || !page.contains(t)) return;
    const d = t.dataset;
    const view = s.view;
    if ('play' in d) return actions.togglePlay();
    if ('prev' in d) return actions.stepBeats(-4);
    if ('nextBtn' in d) return nextSong(s, actions);
    if ('shuffle' in d) return shuffle(s);
    if ('fav' in d) return favorite(s, t);
    if ('more' in d) return moreMenu(s, t, actions);
    if ('slot' in d) return beatClick(s, slotBeat(s, Number(d.slot)), actions, t);
    if (t.classList.contains('mpill')) return beatClick(s, Number(d.i), actions, t);
    if ('chord' in d && t.classList.contains('cp-chip')) {
      const n = s.song.beats.length;
      for (let i = 0; i < n; i++) if (displayChord(s, i) === d.chord) return actions.seekToBeat(i);
      return;
    }
    if ('speedPct' in d) return setSpeed(s, Number(d.speedPct), page);
    if ('instr' in d) {
      view.instrument = d.instr;
      Prefs.set({ instrument: d.instr });
      page.querySelectorAll('[data-instr]').forEach((b) => b.classList.toggle('active', b === t));
      return redrawShapes(s);
    }
    if ('capoPill' in d) {
      view.capo = Number(d.capoPill) || 0;
      page.querySelectorAll('[data-capo-pill]').forEach((b) => b.classList.toggle('active', b === t));
      return redrawShapes(s);
    }
    if ('tglScroll' in d) {
      view.autoscroll = !view.autoscroll;
      t.classList.toggle('active', view.autoscroll);
      return;
    }
    if ('trStep' in d) return transposeBy(s, Number(d.trStep));
    if ('trAudio' in d) return transposeAudioMenu(s, t);
    if ('trVal' in d) {
      if (!view.transpose) return;
      view.transpose = 0;
      redraw(s);
      showNarrowTranspose(s);
      s.hear?.();
      toast(byLang('Original key', 'Tonalité d’origine'));
      return;
    }
    if ('tglLoop' in d) return toggleLoop(s, t);
    if ('simp' in d) return simplifyFlip(s, page, true);
    if ('tglMetro2' in d) {
      view.metronome = !view.metronome;
      t.classList.toggle('active', view.metronome);
      if (view.metronome) actions.metronomeClick(true);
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
    if ('secBeat' in d) return actions.seekToBeat(Number(d.secBeat));
    if ('repeat' in d) {
      const media = s.clock.media;
      if (!media) return;
      media.loop = !media.loop;
      t.classList.toggle('on', !!media.loop);
      return;
    }
    if ('capture' in d) actions.captureFromVideo();
  });
  q(page, '[data-sync-slider]')?.addEventListener('input', (e) => setLead(s, e.target.value, page));
  dragBar(q(page, '[data-track]'), (f) => actions.seekFraction(f));
  dragBar(q(page, '[data-wave]'), (f) => actions.seekFraction(f));
  const vol = q(page, '[data-vol]');
  dragBar(vol, (f) => {
    if (s.clock.media) s.clock.media.volume = f;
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
