// The administrators' dialog that corrects a song's details: title, artist, key, tempo and
// time signature, as the song page's menu and the administration row open it. Only what
// changed is sent; the service checks it by the rules an upload follows, and the catalogue is
// fetched again so every page shows the new details.
import { AppState, apiRequest } from '../frame/api.js';
import { byLang, translate } from '../frame/lang.js';
import { refreshSongs } from '../frame/songs.js';
import { escapeHtml, openModal, toast } from '../frame/ui.js';
import { Chords } from '../theory/chords.js';
import './catalog.css';

export const TIME_SIGNATURES = ['2/4', '3/4', '4/4', '5/4', '6/4', '6/8', '7/8', '9/8', '12/8'];
export const BPM_RANGE = [20, 400];
export const TEXT_LIMIT = 200;

// Every key a song can be in: twelve major, twelve minor, each spelled as that key prefers.
export function keyChoices() {
  const out = [];
  for (const minor of [false, true]) {
    for (let pc = 0; pc < 12; pc++) {
      const quality = minor ? 'm' : '';
      out.push(Chords.name(pc, Chords.keyPrefersFlat(pc, quality)) + quality);
    }
  }
  return out;
}

const timeSigOf = (song) => String(song?.timeSig ?? song?.time_signature ?? song?.timeSignature ?? '4/4');

// What the form holds, checked as the service will check it. Answers {changes} with only the
// fields that differ from the song, or {error}.
export function detailChanges(song, form) {
  const title = String(form.title ?? '').trim();
  const artist = String(form.artist ?? '').trim();
  if (!title) return { error: byLang('The title cannot be empty.', 'Le titre ne peut pas être vide.') };
  if (title.length > TEXT_LIMIT || artist.length > TEXT_LIMIT) {
    return { error: byLang('Title and artist are limited to 200 characters.', 'Titre et artiste sont limités à 200 caractères.') };
  }
  const bpmText = String(form.bpm ?? '').trim().replace(',', '.');
  const bpm = bpmText === '' ? null : Number(bpmText);
  if (bpm !== null && !(Number.isFinite(bpm) && bpm >= BPM_RANGE[0] && bpm <= BPM_RANGE[1])) {
    return { error: byLang(`The tempo must be between ${BPM_RANGE[0]} and ${BPM_RANGE[1]} BPM.`, `Le tempo doit être entre ${BPM_RANGE[0]} et ${BPM_RANGE[1]} BPM.`) };
  }
  const key = String(form.key ?? '');
  if (key && !keyChoices().includes(key) && key !== song.key) return { error: byLang('Choose a key from the list.', 'Choisissez une tonalité de la liste.') };
  const timeSignature = String(form.timeSignature ?? '');
  if (!TIME_SIGNATURES.includes(timeSignature) && timeSignature !== timeSigOf(song)) {
    return { error: byLang('Choose a time signature from the list.', 'Choisissez une mesure de la liste.') };
  }
  const changes = {};
  if (title !== song.title) changes.title = title;
  if ((artist || 'Unknown artist') !== song.artist) changes.artist = artist || 'Unknown artist';
  if (key && key !== (song.key ?? '')) changes.key = key;
  if (bpm !== null && Math.round(bpm * 10) / 10 !== Math.round((Number(song.bpm) || 0) * 10) / 10) changes.bpm = Math.round(bpm * 10) / 10;
  if (timeSignature !== timeSigOf(song)) changes.timeSignature = timeSignature;
  return { changes };
}

function formHtml(song) {
  const keys = keyChoices();
  const own = song.key && !keys.includes(song.key) ? [song.key] : [];
  const sig = timeSigOf(song);
  const sigs = TIME_SIGNATURES.includes(sig) ? TIME_SIGNATURES : [sig, ...TIME_SIGNATURES];
  const label = (en, fr) => escapeHtml(byLang(en, fr));
  return `<h3 class="modal-title">${label('Edit details', 'Modifier les détails')}</h3>
    <form class="dialog-form dialog-stack song-details" novalidate>
      <label class="details-field"><span>${escapeHtml(translate('Title'))}</span>
        <input name="title" type="text" maxlength="${TEXT_LIMIT}" required value="${escapeHtml(song.title ?? '')}"></label>
      <label class="details-field"><span>${label('Artist', 'Artiste')}</span>
        <input name="artist" type="text" maxlength="${TEXT_LIMIT}" placeholder="Unknown artist" value="${escapeHtml(song.artist === 'Unknown artist' ? '' : song.artist ?? '')}"></label>
      <div class="details-row">
        <label class="details-field"><span>${escapeHtml(translate('Key'))}</span>
          <select name="key">${song.key ? '' : '<option value="" selected>—</option>'}${[...own, ...keys]
            .map((k) => `<option value="${escapeHtml(k)}"${k === song.key ? ' selected' : ''}>${escapeHtml(Chords.keyLabel(k))}</option>`)
            .join('')}</select></label>
        <label class="details-field"><span>${escapeHtml(translate('Tempo'))} (BPM)</span>
          <input name="bpm" type="number" inputmode="decimal" min="${BPM_RANGE[0]}" max="${BPM_RANGE[1]}" step="0.1" value="${
            Number(song.bpm) ? escapeHtml(String(Math.round(Number(song.bpm) * 10) / 10)) : ''
          }"></label>
        <label class="details-field"><span>${escapeHtml(translate('Time Sig'))}</span>
          <select name="timeSignature">${sigs.map((s) => `<option value="${escapeHtml(s)}"${s === sig ? ' selected' : ''}>${escapeHtml(s)}</option>`).join('')}</select></label>
      </div>
      <div class="form-err" role="alert"></div>
      <div class="modal-foot">
        <button type="button" class="btn-outline" data-close>${escapeHtml(translate('Cancel'))}</button>
        <button type="submit" class="btn">${escapeHtml(translate('Save'))}</button>
      </div>
    </form>`;
}

// Opens the dialog; `onSaved(updatedSong)` runs after the service took the change.
export function editDetailsDialog(song, { onSaved } = {}) {
  const modal = openModal(formHtml(song));
  const form = modal.querySelector('form');
  const errorLine = form.querySelector('.form-err');
  const save = form.querySelector('[type="submit"]');
  // Set from the record as well as by the markup's marks: some engines keep the first option.
  form.elements.key.value = song.key ?? '';
  form.elements.timeSignature.value = timeSigOf(song);
  form.elements.title.focus();
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const values = Object.fromEntries(['title', 'artist', 'key', 'bpm', 'timeSignature'].map((n) => [n, form.elements[n].value]));
    const { changes, error } = detailChanges(song, values);
    if (error) {
      errorLine.textContent = error;
      return;
    }
    if (!Object.keys(changes).length) {
      modal.remove();
      return;
    }
    save.disabled = true;
    errorLine.textContent = '';
    let updated;
    try {
      updated = await apiRequest('/api/songs/' + encodeURIComponent(song.id), { method: 'PATCH', json: changes });
    } catch (err) {
      save.disabled = false;
      errorLine.textContent = err?.message ?? String(err);
      return;
    }
    // The records in memory follow at once; the fresh list follows the catalogue's new version.
    const fields = { ...changes };
    if (fields.timeSignature) fields.timeSig = fields.timeSignature;
    delete fields.timeSignature;
    Object.assign(song, fields);
    const listed = (AppState.songs ?? []).find((s) => String(s.id) === String(song.id));
    if (listed && listed !== song) Object.assign(listed, fields);
    modal.remove();
    toast(byLang('Details saved', 'Détails enregistrés'));
    await Promise.resolve(refreshSongs()).catch(() => {});
    onSaved?.(updated ?? song);
  });
  return modal;
}
