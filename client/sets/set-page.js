// A set for a service: its name and date, its songs in order with the key each is played in and a
// note, and the ways out of the page: play it on stage, print it, export it as ChordPro, copy it,
// share it read-only. Every change is saved at once as the whole set; a failed save puts the page
// back as the service has it.
import { AppState, apiRequest } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { escapeHtml, toast, openModal, songCover, TOAST_MS } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { Prefs } from '../frame/stores.js';
import { keyLabel } from '../theory/labels.js';
import { normalizeStyle } from '../theory/numbers.js';
import { setToChordPro } from '../charts/chordpro.js';
import {
  entriesOf, entriesBody, moveEntry, keyChoices, setHref, stageHref, serviceLabel, NOTE_MAX,
} from './set-model.js';
import { setPrintHtml, printSet } from './set-print.js';
import { REMOTE_SERVICE_BASE, servedByHost } from '../desktop/host.js';
import './sets.css';
import { navigate } from '../frame/navigation.js';

const api = (id, rest = '') => `/api/setlists/${encodeURIComponent(String(id))}${rest}`;
const errorToast = (err) => toast(err?.message ?? String(err), true);

export const chordNamesPref = () => normalizeStyle(Prefs.get().chordNames);

// "Chord names: Letters / Nashville numbers / Roman numerals", one preference for every chart.
export function chordNamesControl(className = 'chord-names') {
  const now = chordNamesPref();
  const options = [
    ['letters', byLang('Letters', 'Lettres')],
    ['nashville', byLang('Nashville numbers', 'Chiffres Nashville')],
    ['roman', byLang('Roman numerals', 'Chiffres romains')],
  ].map(([v, text]) => `<option value="${v}"${v === now ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('');
  return `<label class="${className}"><span>${escapeHtml(byLang('Chord names', 'Noms des accords'))}</span><select data-chord-names>${options}</select></label>`;
}

export function bindChordNames(root, onChange) {
  root.querySelector('[data-chord-names]')?.addEventListener('change', (e) => {
    Prefs.set({ chordNames: normalizeStyle(e.target.value) });
    onChange?.();
  });
}

// Full records of the set's songs, for print and export; removed songs stay null. They are
// fetched when a set page opens, so printing does not wait on the network; each page opening
// starts afresh, so a song corrected meanwhile prints as it is now.
const fullRecords = new Map();
export function forgetFullSongs() {
  fullRecords.clear();
}
export async function fullSongs(entries) {
  return Promise.all(entries.map((e) => {
    if (!e.song) return null;
    if (!fullRecords.has(e.songId)) fullRecords.set(e.songId, apiRequest(`/api/songs/${encodeURIComponent(e.songId)}`).catch(() => {
      fullRecords.delete(e.songId);
      return null;
    }));
    return fullRecords.get(e.songId);
  }));
}

export async function printEntries(set, entries) {
  const songs = await fullSongs(entries);
  const items = entries.map((e, i) => ({ song: songs[i], transpose: e.transpose, note: e.note }));
  return printSet(setPrintHtml(set, items, { style: chordNamesPref(), lang: currentLang() }));
}

export async function exportEntries(set, entries) {
  const songs = await fullSongs(entries);
  const items = entries.map((e, i) => ({ song: songs[i], transpose: e.transpose, note: e.note, style: chordNamesPref() })).filter((x) => x.song);
  const text = setToChordPro(items);
  const blob = new Blob([text], { type: 'text/plain;charset=utf-8' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = `${(set.name || 'set').replace(/[^\p{L}\p{N} _-]+/gu, '').trim() || 'set'}.chopro`;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60_000);
  return text;
}

function entryRow(e, i, count, setId) {
  if (!e.song) {
    return `<li class="set-entry removed" data-entry="${i}"><span class="se-pos">${i + 1}</span>
      <div class="se-main"><span class="se-title">${escapeHtml(byLang('Song removed', 'Chanson retirée'))}</span>
      <span class="se-sub">${escapeHtml(byLang('This song is no longer in the catalogue; stage mode skips it.', 'Cette chanson n’est plus au catalogue ; le mode scène la saute.'))}</span></div>
      <div class="se-tools">${moveButtons(i, count)}<button type="button" class="icon-btn danger" data-remove="${i}" title="${escapeHtml(byLang('Remove from set', 'Retirer de la liste'))}" aria-label="${escapeHtml(byLang('Remove from set', 'Retirer de la liste'))}">${icon('trash', 15)}</button></div></li>`;
  }
  const chips = keyChoices(e.song.key).map((c) => `<button type="button" class="key-chip${c.transpose === e.transpose ? ' on' : ''}" data-key="${i}:${c.transpose}" aria-pressed="${c.transpose === e.transpose}" title="${c.transpose > 0 ? '+' : ''}${c.transpose}">${escapeHtml(keyLabel(c.key, undefined, currentLang()).replace(/ maj$/, '').replace(/ min$/, 'm'))}</button>`).join('');
  return `<li class="set-entry" data-entry="${i}" draggable="true">
    <span class="se-grip" aria-hidden="true">${icon('arrow-up-down', 16)}</span><span class="se-pos">${i + 1}</span>
    <span class="se-cover">${songCover(e.song)}</span>
    <div class="se-main">
      <a class="se-title" href="${escapeHtml(stageHref(setId, i))}">${escapeHtml(e.song.title)}</a>
      <span class="se-sub">${escapeHtml(e.song.artist ?? '')}${e.song.key ? ` · ${escapeHtml(byLang('original', 'original'))} ${escapeHtml(keyLabel(e.song.key, undefined, currentLang()))}` : ''}</span>
      ${chips ? `<div class="key-chips" role="group" aria-label="${escapeHtml(byLang('Key to play in', 'Tonalité jouée'))}">${chips}</div>` : ''}
      <label class="se-note-label"><span>${escapeHtml(byLang('Note', 'Note'))}</span>
        <textarea class="se-note" data-note="${i}" maxlength="${NOTE_MAX}" rows="1" placeholder="${escapeHtml(byLang('start soft, 2× chorus, end on IV', 'commencer doux, 2× refrain, finir sur IV'))}">${escapeHtml(e.note)}</textarea></label>
    </div>
    <div class="se-tools">${moveButtons(i, count)}
      <button type="button" class="icon-btn danger" data-remove="${i}" title="${escapeHtml(byLang('Remove from set', 'Retirer de la liste'))}" aria-label="${escapeHtml(byLang('Remove from set', 'Retirer de la liste'))}">${icon('trash', 15)}</button></div>
  </li>`;
}

function moveButtons(i, count) {
  const up = byLang('Move up', 'Monter');
  const down = byLang('Move down', 'Descendre');
  return `<button type="button" class="icon-btn" data-move="${i}:-1" title="${up}" aria-label="${up}"${i === 0 ? ' disabled' : ''}><span class="flip">${icon('chevron-down', 15)}</span></button>
    <button type="button" class="icon-btn" data-move="${i}:1" title="${down}" aria-label="${down}"${i === count - 1 ? ' disabled' : ''}>${icon('chevron-down', 15)}</button>`;
}

export async function setPage(id) {
  const container = pageFrame('playlists');
  if (!AppState.user) {
    container.innerHTML = `<p class="empty-note"><a href="/login">${escapeHtml(byLang('Log in', 'Connectez-vous'))}</a> ${escapeHtml(byLang('to prepare sets.', 'pour préparer des listes.'))}</p>`;
    return container;
  }
  let set;
  try {
    set = await apiRequest(api(id));
  } catch (err) {
    container.innerHTML = `<div class="set-page"><p class="empty-note">${escapeHtml(err.status === 404 ? byLang('This set does not exist.', 'Cette liste n’existe pas.') : err.message)}</p><a class="btn-outline" href="/playlists">${escapeHtml(byLang('Back to playlists', 'Retour aux playlists'))}</a></div>`;
    return container;
  }
  let entries = entriesOf(set);
  const lang = currentLang();

  const draw = () => {
    const dateValue = (set.serviceAt ?? '').slice(0, 16);
    container.innerHTML = `<div class="set-page">
      <a class="set-back" href="/playlists">${icon('arrow-left', 14)} ${escapeHtml(byLang('Playlists', 'Playlists'))}</a>
      <header class="set-head">
        <input class="set-name" data-name value="${escapeHtml(set.name)}" maxlength="120" aria-label="${escapeHtml(byLang('Set name', 'Nom de la liste'))}">
        <label class="set-date"><span>${escapeHtml(byLang('Service', 'Culte'))}</span>
          <input type="datetime-local" data-date value="${escapeHtml(dateValue.length === 10 ? `${dateValue}T00:00` : dateValue)}"></label>
        ${set.serviceAt ? `<span class="set-when">${escapeHtml(serviceLabel(set.serviceAt, lang))}</span>` : ''}
      </header>
      <div class="set-actions">
        <button type="button" class="btn" data-act="play"${entries.some((e) => e.song) ? '' : ' disabled'}>${icon('play', 15)}${escapeHtml(byLang('Play set', 'Jouer la liste'))}</button>
        <button type="button" class="btn-outline" data-act="print"${entries.length ? '' : ' disabled'}>${icon('printer', 15)}${escapeHtml(byLang('Print set', 'Imprimer la liste'))}</button>
        <button type="button" class="btn-outline" data-act="export"${entries.length ? '' : ' disabled'}>${icon('download', 15)}${escapeHtml(byLang('Export ChordPro', 'Exporter en ChordPro'))}</button>
        <button type="button" class="btn-outline" data-act="duplicate">${icon('plus', 15)}${escapeHtml(byLang('Duplicate', 'Dupliquer'))}</button>
        ${chordNamesControl()}
        <button type="button" class="btn-outline" data-act="share">${icon('link', 15)}${escapeHtml(set.shared ? byLang('Shared — manage link', 'Partagé — gérer le lien') : byLang('Share read-only', 'Partager en lecture seule'))}</button>
      </div>
      ${entries.length ? `<ol class="set-entries" data-entries>${entries.map((e, i) => entryRow(e, i, entries.length, set.id)).join('')}</ol>`
        : `<p class="empty-note">${escapeHtml(byLang('No songs yet — add songs from any song’s ⋯ menu.', 'Pas encore de chansons — ajoutez-en depuis le menu ⋯ de n’importe quelle chanson.'))}</p>`}
    </div>`;
    bind();
  };

  // Saves the whole set; on failure the page shows what the service still has.
  const save = async (body, { quiet = false } = {}) => {
    try {
      set = await apiRequest(api(set.id), { method: 'PATCH', json: body });
      entries = entriesOf(set);
      if (!quiet) toast(byLang('Set saved', 'Liste enregistrée'));
      return true;
    } catch (err) {
      errorToast(err);
      try {
        set = await apiRequest(api(set.id));
        entries = entriesOf(set);
      } catch { /* the page keeps its last good state */ }
      draw();
      return false;
    }
  };
  const saveEntries = async (next, opts) => {
    entries = next;
    draw();
    return save({ entries: entriesBody(next) }, opts);
  };

  const bind = () => {
    const q = (s) => container.querySelector(s);
    q('[data-name]').addEventListener('change', (e) => {
      const name = e.target.value.trim();
      if (!name) { e.target.value = set.name; return; }
      save({ name }).then(draw);
    });
    q('[data-date]').addEventListener('change', (e) => {
      save({ serviceAt: e.target.value ? e.target.value : null }).then(draw);
    });
    q('[data-act="play"]').addEventListener('click', () => {
      const first = entries.findIndex((e) => e.song);
      if (first >= 0) navigate(stageHref(set.id, first));
    });
    q('[data-act="print"]').addEventListener('click', () => printEntries(set, entries).catch(errorToast));
    q('[data-act="export"]').addEventListener('click', () => exportEntries(set, entries).catch(errorToast));
    q('[data-act="duplicate"]').addEventListener('click', async () => {
      try {
        const copy = await apiRequest(api(set.id, '/duplicate'), { method: 'POST', json: { name: `${set.name} ${byLang('(copy)', '(copie)')}`.slice(0, 120) } });
        toast(byLang('Set duplicated', 'Liste dupliquée'));
        navigate(setHref(copy.id));
      } catch (err) { errorToast(err); }
    });
    bindChordNames(container);
    q('[data-act="share"]').addEventListener('click', () => shareDialog(set, (shared) => { set = { ...set, shared }; draw(); }));

    container.querySelectorAll('[data-key]').forEach((b) => b.addEventListener('click', () => {
      const [i, t] = b.dataset.key.split(':').map(Number);
      saveEntries(entries.map((e, k) => (k === i ? { ...e, transpose: t } : e)), { quiet: true });
    }));
    container.querySelectorAll('[data-note]').forEach((area) => area.addEventListener('change', () => {
      const i = Number(area.dataset.note);
      saveEntries(entries.map((e, k) => (k === i ? { ...e, note: area.value.slice(0, NOTE_MAX) } : e)), { quiet: true });
    }));
    container.querySelectorAll('[data-move]').forEach((b) => b.addEventListener('click', () => {
      const [i, d] = b.dataset.move.split(':').map(Number);
      saveEntries(moveEntry(entries, i, i + d), { quiet: true }).then(() => {
        container.querySelector(`[data-move="${i + d}:${d}"]:not([disabled])`)?.focus()
          ?? container.querySelector(`[data-move="${i + d}:${-d}"]`)?.focus();
      });
    }));
    container.querySelectorAll('[data-remove]').forEach((b) => b.addEventListener('click', async () => {
      const i = Number(b.dataset.remove);
      const before = entries;
      if (!(await saveEntries(entries.filter((_, k) => k !== i), { quiet: true }))) return;
      undoToast(byLang('Removed from the set', 'Retirée de la liste'), () => saveEntries(before, { quiet: true }));
    }));
    // Drag to reorder: the row dropped on takes the dragged entry's place.
    let dragFrom = -1;
    container.querySelectorAll('.set-entry').forEach((row) => {
      row.addEventListener('dragstart', (e) => {
        dragFrom = Number(row.dataset.entry);
        e.dataTransfer?.setData('text/plain', String(dragFrom));
        row.classList.add('dragging');
      });
      row.addEventListener('dragend', () => row.classList.remove('dragging'));
      row.addEventListener('dragover', (e) => { e.preventDefault(); row.classList.add('drop-here'); });
      row.addEventListener('dragleave', () => row.classList.remove('drop-here'));
      row.addEventListener('drop', (e) => {
        e.preventDefault();
        const to = Number(row.dataset.entry);
        const from = dragFrom >= 0 ? dragFrom : Number(e.dataTransfer?.getData('text/plain'));
        dragFrom = -1;
        if (Number.isInteger(from) && from !== to) saveEntries(moveEntry(entries, from, to), { quiet: true });
      });
    });
  };

  draw();
  forgetFullSongs();
  fullSongs(entries);
  return container;
}

// A toast with an Undo button that stays as long as a toast does.
export function undoToast(text, undo) {
  const root = document.getElementById('toast-root');
  if (!root) return null;
  const el = document.createElement('div');
  el.className = 'toast toast-undo';
  el.setAttribute('role', 'status');
  el.innerHTML = `<span>${escapeHtml(text)}</span><button type="button" class="toast-action" data-undo>${escapeHtml(byLang('Undo', 'Annuler'))}</button>`;
  el.querySelector('[data-undo]').addEventListener('click', () => { el.remove(); undo(); }, { once: true });
  root.appendChild(el);
  setTimeout(() => el.remove(), TOAST_MS * 2);
  return el;
}

function shareDialog(set, onChange) {
  const draw = (url) => `<h3 class="modal-title">${escapeHtml(byLang('Share this set', 'Partager cette liste'))}</h3>
    <p class="modal-text">${escapeHtml(byLang('Anyone with the link can see the set and open its songs, signed in or not. They cannot change it.', 'Toute personne qui a le lien voit la liste et ouvre ses chansons, connectée ou non. Elle ne peut pas la modifier.'))}</p>
    ${url ? `<input class="share-url" data-url readonly value="${escapeHtml(url)}" aria-label="${escapeHtml(byLang('Share link', 'Lien de partage'))}">
      <p class="modal-text small">${escapeHtml(byLang('Copy it now: for safety the link is shown only once. A new link stops the old one.', 'Copiez-le maintenant : par sécurité, le lien n’est montré qu’une fois. Un nouveau lien arrête l’ancien.'))}</p>` : ''}
    <div class="modal-foot">
      ${set.shared || url ? `<button type="button" class="btn-outline danger" data-revoke>${escapeHtml(byLang('Stop sharing', 'Arrêter le partage'))}</button>` : ''}
      <button type="button" class="btn" data-make>${escapeHtml(set.shared || url ? byLang('New link', 'Nouveau lien') : byLang('Create link', 'Créer le lien'))}</button>
      <button type="button" class="btn-outline" data-close>${escapeHtml(byLang('Close', 'Fermer'))}</button></div>`;
  const backdrop = openModal(draw(null));
  const modal = backdrop.querySelector('.modal');
  const bindDialog = () => {
    modal.querySelector('[data-make]').addEventListener('click', async () => {
      try {
        const { url } = await apiRequest(api(set.id, '/share'), { method: 'POST' });
        const absolute = /^https?:/.test(url) ? url : new URL(url, serviceOrigin()).href;
        set = { ...set, shared: true };
        modal.innerHTML = draw(absolute);
        bindDialog();
        const field = modal.querySelector('[data-url]');
        field.select();
        navigator.clipboard?.writeText(absolute).then(() => toast(byLang('Link copied', 'Lien copié')), () => {});
        onChange(true);
      } catch (err) { errorToast(err); }
    });
    modal.querySelector('[data-revoke]')?.addEventListener('click', async () => {
      try {
        await apiRequest(api(set.id, '/share'), { method: 'DELETE' });
        set = { ...set, shared: false };
        toast(byLang('The link no longer works', 'Le lien ne fonctionne plus'));
        backdrop.remove();
        onChange(false);
      } catch (err) { errorToast(err); }
    });
  };
  bindDialog();
  return backdrop;
}

// A link is opened in a browser, so it names the song service, never the desktop's own scheme.
function serviceOrigin() {
  return servedByHost ? REMOTE_SERVICE_BASE : location.origin;
}


