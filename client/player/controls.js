// The song page's controls, for either layout: what each button, pill, slider and menu item
// does to the page (its listener's view, its clock, its modes), and the small pieces of markup
// that both layouts (and stage mode) draw controls with. Controls keep no state of their own:
// their `active` classes mirror the page.
import { AppState, apiRequest, isAdmin } from '../frame/api.js';
import { byLang, currentLang, translate } from '../frame/lang.js';
import { Prefs, StorageKeys, storageSet } from '../frame/stores.js';
import { escapeHtml, openMenu, openModal, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { navigate } from '../frame/navigation.js';
import { addToPlaylistDialog, midiAddress, redrawPage, songHref, toggleFavorite } from '../catalog/song-forms.js';
import { bigCardChord, bigChordCard, forgetDrawn, redraw, refreshNowNext, refreshTimeline, shapeCaption, slotBeat } from './displays.js';
import { bigChordDiagram } from '../theory/diagrams.js';
import { Chords } from '../theory/chords.js';
import { rememberView } from './view.js';
import { chordEditor, closeEditor, shiftSync } from './editor.js';
import { printSheet } from './print-sheet.js';
import { songSections, sectionTitle, SECTION_WORDS } from '../charts/bars.js';
import { chordProDialog } from '../charts/chordpro-dialog.js';
import { NO_CHORD, displayChord, freezeSong, normalizeSong, stepTranspose } from './timeline.js';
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

// Where the song page leads back to: the page the song was opened from (`path`, an in-app
// address), named as the sidebar names it; the library when that is not known.
const ORIGINS = {
  '': 'Home',
  library: 'My Library',
  favorites: 'Favorites',
  history: 'Recently Played',
  playlists: 'Playlists',
  setlists: 'Playlists',
  artists: 'Artists',
  explore: 'Explore',
  keys: 'Keys',
  admin: 'Admin Panel',
  requests: 'Request a Song',
  profile: 'Profile',
};

export function originOf(path) {
  const library = { href: '/library', label: translate('My Library') };
  if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//')) return library;
  const [pathname] = path.split(/[?#]/);
  const [first = '', second] = pathname.split('/').filter(Boolean);
  const decoded = () => {
    try {
      return decodeURIComponent(second ?? '');
    } catch {
      return second ?? '';
    }
  };
  if (first === 'search') {
    const words = decoded();
    return { href: path, label: words ? byLang(`Search “${words}”`, `Recherche « ${words} »`) : translate('Search') };
  }
  if (first === 'artist' && second) return { href: path, label: decoded() };
  if (first in ORIGINS) return { href: path, label: translate(ORIGINS[first]) };
  return library;
}

export function formatSeconds(sec) {
  const v = Math.max(0, Math.round(Number(sec) || 0));
  return `${Math.floor(v / 60)}:${String(v % 60).padStart(2, '0')}`;
}

export function leadText(ms) {
  const v = Math.round(Number(ms) || 0);
  return `${v > 0 ? '+' : ''}${v} ms`;
}

// The chord lead's row: presets, a slider, its value and a reset. Shared by both layouts.
export function syncRow(lead) {
  return `<div class="pw-sync-row" data-sync-row hidden>
        <span>${t2('Chord lead', 'Avance affichage des accords')}</span>
        <button type="button" data-sync-tick="-200">−200</button>
        <input type="range" class="lead-slider" min="-500" max="500" step="5" value="${lead}" data-sync-slider aria-label="${t2('Chord lead', 'Avance affichage des accords')}">
        <button type="button" data-sync-tick="200">+200</button>
        <b data-sync-val>${esc(leadText(lead))}</b>
        <button type="button" data-sync-reset>${t2('Reset', 'Réinitialiser')}</button>
        <small>${t2('Higher = chord earlier', 'Plus = accord plus tôt')}</small>
      </div>`;
}

const narrow = (s) => s.layout === 'narrow';
const all = (page, sel) => page.querySelectorAll(sel);

// Every control mirrors the page: called after each change, so a control shown twice (the wide
// column and its menu, the narrow page and its tools sheet) never disagrees with itself.
export function syncControls(s, page = s.dom.page) {
  if (!page) return;
  const { view } = s;
  const on = (sel, value) => all(page, sel).forEach((b) => {
    b.classList.toggle('active', value);
    if (b.hasAttribute('aria-pressed')) b.setAttribute('aria-pressed', String(value));
  });
  const pick = (sel, attr, value) => all(page, sel).forEach((b) => b.classList.toggle('active', String(b.getAttribute(attr)) === String(value)));
  on('[data-simp]', view.simplify);
  pick('[data-instr]', 'data-instr', view.instrument);
  pick('[data-capo-pill]', 'data-capo-pill', view.capo);
  pick('[data-speed-pct]', 'data-speed-pct', Math.round(view.speed * 100));
  on('[data-tgl-scroll]', view.autoscroll);
  on('[data-tgl-loop]', s.loopSelect || view.loop.a != null);
  on('[data-tgl-metro2]', view.metronome);
  on('[data-edit]', s.editMode);
  const row = q(page, '[data-sync-row]');
  // Lit while its row is open, and while a lead is in force.
  on('[data-tgl-sync]', !!(row && !row.hidden) || Math.round((s.clock.lead || 0) * 1000) !== 0);
  all(page, '[data-tgl-sync]').forEach((b) => b.setAttribute('aria-expanded', String(!!(row && !row.hidden))));
  const t = view.transpose;
  all(page, '[data-tr-val]:not([data-shows-key])').forEach((el) => {
    el.textContent = t ? `${t > 0 ? '+' : '\u2212'}${Math.abs(t)}` : byLang('Original', 'Origine');
  });
  all(page, '[data-view-reset]').forEach((b) => {
    b.disabled = !t && !view.capo;
  });
}

// The member's choices for this song, kept for the next time it opens.
function remember(s) {
  rememberView(AppState.user, s.song.id, s.view);
}

function transposeBy(s, step) {
  s.view.transpose = stepTranspose(s.view.transpose, step);
  remember(s);
  redraw(s);
  s.hear?.();
}

// Back to the key of the recording, without capo: the song as it was first opened.
function resetView(s, message) {
  s.view.transpose = 0;
  s.view.capo = 0;
  remember(s);
  redraw(s);
  s.hear?.();
  if (message) toast(message);
}

function setSpeed(s, pct) {
  s.view.speed = pct / 100;
  const media = s.clock.media;
  if (media) {
    // The element keeps its pitch by itself unless the transposing worklet does it (s.hear).
    if ('preservesPitch' in media && !s.audioShift?.routed) media.preservesPitch = true;
    media.playbackRate = s.view.speed;
  }
  s.hear?.();
}

function setLead(s, ms, page) {
  const v = Math.max(-500, Math.min(500, Math.round(Number(ms) || 0)));
  s.clock.lead = v / 1000;
  storageSet(StorageKeys.syncOffsetMs, String(v));
  all(page, '[data-sync-slider]').forEach((slider) => {
    if (Number(slider.value) !== v) slider.value = String(v);
  });
  all(page, '[data-sync-val]').forEach((val) => {
    val.textContent = leadText(v);
  });
}

function toggleLoop(s) {
  if (s.view.loop.a != null) {
    s.view.loop = { a: null, b: null };
    s.loopSelect = false;
    refreshTimeline(s);
    return;
  }
  s.loopSelect = !s.loopSelect;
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

function simplifyFlip(s, withMessage) {
  s.view.simplify = !s.view.simplify;
  Prefs.set({ simplify: s.view.simplify });
  redraw(s);
  if (withMessage) toast(s.view.simplify ? byLang('Chords simplified', 'Accords simplifiés') : byLang('Full chords', 'Accords complets'));
}

function editFlip(s) {
  s.editMode = !s.editMode;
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

// The two MIDI files a song can be exported as, named for what a sequencer will show.
export function midiDialog(song) {
  const choice = (mode, title, text) =>
    `<button type="button" class="midi-choice" data-midi="${mode}"><b>${t2(...title)}</b><span>${t2(...text)}</span></button>`;
  const backdrop = openModal(`<h3 class="modal-title">${t2('Export MIDI', 'Exporter en MIDI')}</h3>
<div class="midi-choices">
${choice('steady', ['Steady tempo', 'Tempo fixe'], ["The song's tempo and metre, chords on the bars, a whole first bar: for a score or practice.", 'Le tempo et la mesure de la chanson, les accords sur les mesures, une première mesure entière : pour une partition ou le travail.'])}
${choice('follow', ['Follow the recording', 'Suivre l’enregistrement'], ['Each chord when it sounds, the tempo following the band: to play along with the recording.', 'Chaque accord quand il sonne, le tempo suit le groupe : pour jouer avec l’enregistrement.'])}
</div>
<div class="modal-foot"><button type="button" class="btn-outline" data-close>${t2('Cancel', 'Annuler')}</button></div>`);
  backdrop.addEventListener('click', (e) => {
    const mode = e.target.closest?.('[data-midi]')?.dataset.midi;
    if (!mode) return;
    backdrop.remove();
    globalThis.location.assign(midiAddress(song, mode));
  });
  return backdrop;
}

function moreMenu(s, anchor, actions) {
  const items = [
    { icon: 'list-music', label: 'Playlists', fn: () => addToPlaylistDialog(s.song) },
    { icon: 'download', label: 'MIDI', fn: () => midiDialog(s.song) },
    { icon: 'printer', label: byLang('Print', 'Imprimer'), fn: () => printSheet(s) },
  ];
  if (!narrow(s)) {
    items.push(
      { icon: 'zap', label: `${s.view.simplify ? '✓ ' : ''}${byLang('Simplify', 'Simplifier')}`, fn: () => (simplifyFlip(s, false), syncControls(s)) },
      { icon: 'arrow-up-down', label: byLang('Transpose +1', 'Transposer +1'), fn: () => (transposeBy(s, 1), syncControls(s)) },
      { icon: 'arrow-up-down', label: byLang('Transpose \u22121', 'Transposer \u22121'), fn: () => (transposeBy(s, -1), syncControls(s)) },
    );
    if (isAdmin()) {
      if (s.song.beats.length) {
        items.push(
          { icon: 'history', label: byLang('Chords late? Shift −0.25s', 'Accords en retard ? Décaler −0,25 s'), fn: () => shiftSync(s, -0.25) },
          { icon: 'history', label: byLang('Chords early? Shift +0.25s', 'Accords en avance ? Décaler +0,25 s'), fn: () => shiftSync(s, 0.25) },
        );
      }
      items.push({ icon: 'pencil', label: `${s.editMode ? '✓ ' : ''}${byLang('Edit chords', 'Modifier les accords')}`, fn: () => (editFlip(s), syncControls(s)) });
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
      fn: () => import('../catalog/song-details.js').then((m) => m.editDetailsDialog(s.song, { onSaved: () => redrawPage() })),
    });
    if (s.song.beats.length) {
      items.push({
        icon: 'metronome',
        label: byLang('Meter and first downbeat…', 'Mesure et premier temps fort…'),
        fn: () => import('./meter-dialog.js').then((m) => m.meterDialog(s.song, { onSaved: () => redrawPage() })),
      });
    }
    if (s.song.audioUrl) {
      items.push({
        icon: 'audio-lines',
        label: byLang('Re-analyse from the recording…', 'Ré-analyser depuis l’enregistrement…'),
        fn: () => import('../intake/reanalysis.js').then((m) => m.reanalyseSongDialog(s.song, { onSaved: () => redrawPage() })),
      });
    }
  }
  openMenu(anchor, items);
}

// The current chord's diagram, large, in a dialog: the card's own is small on the wide page.
function showDiagram(s) {
  const chord = displayChord(s, Math.max(0, s.curBeat));
  if (!s.song.beats.length || chord === NO_CHORD || !s.view.diagrams) return;
  openModal(`<div class="dg-large"><h3 class="modal-title">${esc(Chords.chordLabel(chord, currentLang()))}</h3>${shapeCaption(s, chord)}${bigChordDiagram(chord)}</div>
<div class="modal-foot"><button type="button" class="btn-outline" data-close>${t2('Close', 'Fermer')}</button></div>`);
}

// The narrow page's tools sheet, over the page from the bottom.
function showTools(page, open) {
  const sheet = q(page, '[data-tools-sheet]');
  if (!sheet) return;
  sheet.hidden = !open;
  const shade = q(page, '[data-tools-shade]');
  if (shade) shade.hidden = !open;
  all(page, '[data-tools]').forEach((b) => b.setAttribute('aria-expanded', String(open)));
  if (open) q(sheet, 'button')?.focus?.();
}

// Pressing and dragging on a bar: the pointer's fraction of its width, clamped to 0..1. Pointer
// events, so a finger drags as a mouse does.
function dragBar(el, onFraction) {
  if (!el) return;
  const at = (e) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 ? Math.max(0, Math.min(1, (e.clientX - r.left) / r.width)) : 0;
  };
  el.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    onFraction(at(e));
    const move = (ev) => onFraction(at(ev));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  });
}

// Binds every control inside `page` (the layout's root element) to the open page `s`. `actions`
// are the page's own doings: play, seeks, a click of the metronome, the video capture, and
// `alive()`, false once the page has gone.
export function bindControls(s, page, actions) {
  page.addEventListener('click', (e) => {
    if (!actions.alive()) return;
    const t = e.target.closest('button, [data-sec], [data-tools-shade], [data-cur-dg]');
    if (!t || !page.contains(t)) return;
    handle(s, page, actions, t);
    if (actions.alive()) syncControls(s, page);
  });
  all(page, '[data-sync-slider]').forEach((slider) => slider.addEventListener('input', (e) => setLead(s, e.target.value, page)));
  all(page, '[data-track], [data-wave]').forEach((bar) => dragBar(bar, (f) => actions.seekFraction(f)));
  const vol = q(page, '[data-vol]');
  dragBar(vol, (f) => {
    if (s.clock.media) s.clock.media.volume = f;
    const fill = vol.firstElementChild;
    if (fill) fill.style.width = `${(f * 100).toFixed(1)}%`;
  });
  page.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !q(page, '[data-tools-sheet]')?.hidden) showTools(page, false);
  });
  syncControls(s, page);
}

function handle(s, page, actions, t) {
  const d = t.dataset;
  const view = s.view;
  if ('play' in d) return actions.togglePlay();
  if ('prev' in d) return actions.stepBeats(-4);
  if ('nextBtn' in d) return nextSong(s, actions);
  if ('shuffle' in d) return shuffle(s);
  if ('fav' in d) return favorite(s, t);
  if ('more' in d) return moreMenu(s, t, actions);
  if ('tools' in d) return showTools(page, q(page, '[data-tools-sheet]')?.hidden ?? false);
  if ('toolsClose' in d || 'toolsShade' in d) return showTools(page, false);
  if ('slot' in d) return beatClick(s, slotBeat(s, Number(d.slot)), actions, t);
  if (t.classList.contains('mpill')) return beatClick(s, Number(d.i), actions, t);
  if ('curDg' in d) return showDiagram(s);
  if ('chord' in d && t.classList.contains('cp-chip')) {
    const n = s.song.beats.length;
    for (let i = 0; i < n; i++) if (displayChord(s, i) === d.chord) return actions.seekToBeat(i);
    return;
  }
  if ('speedPct' in d) return setSpeed(s, Number(d.speedPct));
  if ('instr' in d) {
    view.instrument = d.instr;
    Prefs.set({ instrument: d.instr });
    remember(s);
    return redrawShapes(s);
  }
  if ('capoPill' in d) {
    view.capo = Number(d.capoPill) || 0;
    remember(s);
    return redrawShapes(s);
  }
  if ('tglScroll' in d) {
    view.autoscroll = !view.autoscroll;
    return;
  }
  if ('trStep' in d) return transposeBy(s, Number(d.trStep));
  if ('trAudio' in d) return transposeAudioMenu(s, t);
  if ('trVal' in d) {
    if (!view.transpose) return;
    view.transpose = 0;
    remember(s);
    redraw(s);
    s.hear?.();
    toast(byLang('Original key', 'Tonalité d’origine'));
    return;
  }
  if ('viewReset' in d) return resetView(s, byLang('Back to the recording’s key', 'Retour à la tonalité de l’enregistrement'));
  if ('tglLoop' in d) {
    toggleLoop(s);
    // Choosing the loop's beats happens on the grid, under the sheet.
    if (s.loopSelect) showTools(page, false);
    return;
  }
  if ('simp' in d) return simplifyFlip(s, true);
  if ('tglMetro2' in d) {
    view.metronome = !view.metronome;
    if (view.metronome) actions.metronomeClick(true);
    return;
  }
  if ('tglSync' in d) {
    const row = q(page, '[data-sync-row]');
    if (row) row.hidden = !row.hidden;
    return;
  }
  if ('edit' in d) {
    editFlip(s);
    if (s.editMode) showTools(page, false);
    return;
  }
  if ('shift' in d) return shiftSync(s, Number(d.shift));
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
  if ('capture' in d) {
    showTools(page, false);
    actions.captureFromVideo();
  }
}

function toggleFullscreen(doc = document) {
  try {
    if (doc.fullscreenElement) doc.exitFullscreen?.()?.catch?.(() => {});
    else doc.documentElement.requestFullscreen?.()?.catch?.(() => {});
  } catch {
    // Full screen refused: nothing happens.
  }
}
