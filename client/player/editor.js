// Administrators' corrections on the song page: the chord editor that relabels a run of beats
// (or one beat), and the quarter-second shifts of the whole beat grid. The service decides
// whether a change is allowed; the page changes only what the service confirmed, except a
// shift, which the page shows at once. The page's song record is never changed in place: a
// correction gives the page a new record.
import { Chords } from '../theory/chords.js';
import { apiRequest } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { escapeHtml, toast } from '../frame/ui.js';
import { redraw } from './displays.js';
import { NO_CHORD, beatAt, displayChord, displayFlats, freezeSong, nextRunStart, runStart } from './timeline.js';

// The ten qualities offered, in their button order; major has the empty suffix.
export const EDITOR_QUALITIES = ['', 'm', '7', 'm7', 'maj7', '6', 'sus2', 'sus4', 'dim', 'aug'];
const POPOVER_WIDTH = 316;

// The beats a click on beat b relabels (inclusive) and the chord preselected for it: the run
// of equal displayed chords around b, or b alone.
export function editorRange(s, b, beatOnly = false) {
  if (beatOnly) return { from: b, to: b };
  return { from: runStart(s, b), to: nextRunStart(s, b) - 1 };
}

export function editorPreselect(s, b) {
  const parsed = Chords.parse(displayChord(s, b));
  return parsed ? { root: parsed.root, quality: parsed.quality, bass: parsed.bass } : { root: 0, quality: '', bass: null };
}

// The label stored for a choice made in the display's key: back in the song's own key, sharp
// spelling, whatever the transposition. The capo plays no part. A bass on the root is no bass.
export function storedLabel(s, root, quality, bass = null) {
  const shown = Chords.format(root, quality, displayFlats(s), bass);
  return Chords.transpose(shown, -(s.view.transpose || 0), false);
}

// The analysis ranks a few other readings for every run of equal stored labels (one list per
// run, in order). They belong to the run that holds beat b; when the runs no longer line up with
// the lists (the chords were edited since), none are offered rather than another run's.
export function runAlternatives(s, b) {
  const lists = s.song?.alternatives;
  const chords = s.song?.chords ?? [];
  if (!Array.isArray(lists) || !lists.length || b < 0 || b >= chords.length) return [];
  let run = -1;
  let runs = 0;
  for (let i = 0; i < chords.length; i++) {
    if (i === 0 || chords[i] !== chords[i - 1]) runs++;
    if (i === b) run = runs - 1;
  }
  if (runs !== lists.length || !Array.isArray(lists[run])) return [];
  const usable = lists[run].filter((a) => a && Chords.parse(a.label) && Number.isFinite(Number(a.score)));
  const top = Math.max(1, ...usable.map((a) => Number(a.score)));
  return usable.slice(0, 3).map((a) => ({
    label: Chords.normalizeChord(a.label),
    shown: displayLabelFor(s, a.label),
    share: Math.max(0, Math.min(1, Number(a.score) / top)),
    score: Number(a.score),
  }));
}

// An alternative as the page would show it: transposed and spelled like every chord on it (but
// never simplified: the choice is between full chords).
function displayLabelFor(s, label) {
  return Chords.transpose(label, s.view.transpose || 0, displayFlats(s));
}

export function shiftedBeats(beats, step) {
  return beats.map((t) => Math.round(Math.max(0, t + step) * 1000) / 1000);
}

// Said to the administrator who moved the grid: the change is the song's, heard by everyone,
// unlike the chord lead a listener sets for their own headphones.
export function shiftMessage(step, lang = currentLang()) {
  const sign = step > 0 ? '+' : '\u2212';
  const amount = Math.abs(step);
  return lang === 'fr'
    ? `Temps des accords décalé de ${sign}${String(amount).replace('.', ',')} s pour tout le monde`
    : `Chord timing moved ${sign}${amount} s for everyone`;
}

const songPath = (s) => `/api/songs/${encodeURIComponent(s.song.id)}`;

// One editor is open at a time, in the whole document: its popover and the beat it edits.
let open = null;

export function editorOpen() {
  return open?.pop ?? null;
}

export function closeEditor() {
  open?.pop.remove();
  open?.cell?.classList.remove('editing');
  open = null;
}

function alternativesMarkup(alternatives) {
  if (!alternatives.length) return '';
  const picks = alternatives
    .map(
      (a) =>
        `<button type="button" class="alt-pick" data-alt="${escapeHtml(a.label)}" title="${escapeHtml(`${Math.round(a.score * 100) / 100}`)}"><span class="alt-name">${escapeHtml(
          Chords.chordLabel(a.shown, currentLang()),
        )}</span><span class="alt-bar"><span style="width:${Math.round(a.share * 100)}%"></span></span></button>`,
    )
    .join('');
  return `<div class="ed-label">${escapeHtml(byLang('The analysis also heard', 'L’analyse a aussi entendu'))}</div><div class="alt-row">${picks}</div>`;
}

function popoverMarkup(s, range, flat, alternatives) {
  const names = flat ? Chords.FLAT : Chords.SHARP;
  const note = (n) => escapeHtml(Chords.chordLabel(n, currentLang()));
  const roots = names.map((n, pc) => `<button type="button" class="pick" data-r="${pc}">${note(n)}</button>`).join('');
  const quals = EDITOR_QUALITIES.map((q) => `<button type="button" class="pick" data-q="${escapeHtml(q)}">${escapeHtml(q || 'maj')}</button>`).join('');
  const basses = [`<button type="button" class="pick" data-b="">${escapeHtml(byLang('none', 'aucune'))}</button>`]
    .concat(names.map((n, pc) => `<button type="button" class="pick" data-b="${pc}">${note(n)}</button>`))
    .join('');
  const beatsWord = byLang('beats', 'temps');
  return `<div class="ed-head">${escapeHtml(byLang('Edit', 'Modifier'))} <span class="ed-range">(${beatsWord} ${range.from + 1}–${range.to + 1})</span></div>
${alternativesMarkup(alternatives)}
<div class="root-grid">${roots}</div>
<div class="qual-row">${quals}</div>
<div class="ed-label">${escapeHtml(byLang('Bass', 'Basse'))}</div>
<div class="bass-row">${basses}</div>
<label class="ed-only"><input type="checkbox" id="ed-beat-only"> ${escapeHtml(byLang('this beat only', 'ce temps seulement'))}</label>
<div class="ed-foot"><button type="button" class="btn-outline" data-nc>N.C.</button><span class="ed-gap"></span><button type="button" class="btn-outline" data-cancel>${escapeHtml(byLang('Cancel', 'Annuler'))}</button><button type="button" class="btn" data-apply>${escapeHtml(byLang('Apply', 'Appliquer'))}</button></div>`;
}

// Opens the editor on beat b, below the element that was clicked.
export function chordEditor(s, b, el, { request = apiRequest } = {}) {
  closeEditor();
  const range = editorRange(s, b);
  const choice = editorPreselect(s, b);
  const doc = el?.ownerDocument ?? document;
  el?.classList.add('editing');
  const pop = doc.createElement('div');
  pop.className = 'popover chord-editor';
  pop.innerHTML = popoverMarkup(s, range, displayFlats(s), runAlternatives(s, b));
  doc.body.appendChild(pop);
  const win = doc.defaultView ?? globalThis;
  const r = el?.getBoundingClientRect?.() ?? { left: 0, bottom: 0 };
  pop.style.position = 'absolute';
  pop.style.left = `${Math.min((win.innerWidth || 0) - POPOVER_WIDTH, Math.max(8, r.left - 110 + (win.scrollX || 0)))}px`;
  pop.style.top = `${r.bottom + 8 + (win.scrollY || 0)}px`;
  open = { pop, cell: el ?? null };

  const marks = () => {
    pop.querySelectorAll('[data-r]').forEach((x) => x.classList.toggle('sel', Number(x.dataset.r) === choice.root));
    pop.querySelectorAll('[data-q]').forEach((x) => x.classList.toggle('sel', x.dataset.q === choice.quality));
    pop.querySelectorAll('[data-b]').forEach((x) => x.classList.toggle('sel', x.dataset.b === (choice.bass == null ? '' : String(choice.bass))));
  };
  marks();
  let busy = false;
  const apply = async (label) => {
    if (busy) return;
    busy = true;
    const only = pop.querySelector('#ed-beat-only')?.checked;
    const { from, to } = only ? { from: b, to: b } : range;
    try {
      const answer = await request(songPath(s), { method: 'PATCH', json: { edit: { from, to, label } } });
      if (Array.isArray(answer?.chords)) s.song = freezeSong({ ...s.song, chords: answer.chords });
      if (open?.pop === pop) closeEditor();
      redraw(s);
      toast(byLang('Chord updated', 'Accord modifié'));
    } catch (err) {
      toast(err?.message ?? String(err), true);
    } finally {
      busy = false;
    }
  };
  pop.addEventListener('click', (e) => {
    const t = e.target.closest('button');
    if (!t) return;
    const d = t.dataset;
    if ('r' in d) choice.root = Number(d.r);
    else if ('q' in d) choice.quality = d.q;
    else if ('b' in d) choice.bass = d.b === '' ? null : Number(d.b);
    else if ('alt' in d) return apply(d.alt);
    else if ('cancel' in d) return closeEditor();
    else if ('nc' in d) return apply(NO_CHORD);
    else if ('apply' in d) return apply(storedLabel(s, choice.root, choice.quality, choice.bass));
    marks();
  });
  // The page's own keys leave fields alone, so the editor closes itself on Escape wherever
  // its focus is (the "this beat only" box too), and gives the focus back to the beat.
  pop.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || open?.pop !== pop) return;
    e.preventDefault();
    closeEditor();
    el?.focus?.();
  });
  return pop;
}

// Moves every beat by `step` seconds (floored at 0) at once, then stores the new grid.
export async function shiftSync(s, step, { request = apiRequest } = {}) {
  const song = s?.song;
  if (!song?.beats?.length) return;
  const shifted = freezeSong({ ...song, beats: shiftedBeats(song.beats, step) });
  s.song = shifted;
  const analysis = { bpm: song.bpm ?? null, key: song.key ?? null, duration: song.duration ?? null, beats: shifted.beats, chords: song.chords };
  try {
    await request(songPath(s), { method: 'PATCH', json: { analysis } });
  } catch (err) {
    toast(err?.message ?? String(err), true);
    return;
  }
  toast(shiftMessage(step));
  s.curBeat = beatAt(s, s.time ?? 0);
  redraw(s);
}
