// The add-song page: an administrator drops or picks audio files. One file is decoded and
// analysed here, reviewed, and saved with its analysis in one upload; several files go to the
// bulk upload. Nothing leaves the machine before the save; a file over the service's limit is
// turned away before it is decoded.
import { Analyzer, loadEngine } from '../../engine/js/analyzer.js';
import { isAdmin, loadMeta } from '../frame/api.js';
import { icon } from '../frame/icons.js';
import { chordVocabulary } from '../frame/stores.js';
import { byLang, translate } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { navigate } from '../frame/navigation.js';
import { escapeHtml, formatDuration, fromHtml, toast } from '../frame/ui.js';
import { Chords } from '../theory/chords.js';
import { bulkUpload } from './bulk.js';
import { decodeToMono } from './decode.js';
import { categoryChoices, categoryOptions, collapseChords, saveSong, sizeProblem, UNKNOWN_ARTIST, uploadLimit } from './intake.js';
import { songNamesOf } from './tags.js';
import './intake.css';

// Other pages and the capture dialog reach the analysis by its global name.
globalThis.Analyzer ??= Analyzer;

const ACCEPT = 'audio/*,.mp3,.wav,.ogg,.m4a,.flac';
const CHIP_LIMIT = 20;
const saveLabel = () => byLang('Save to library →', 'Enregistrer dans la bibliothèque →');
const decodeFallback = () =>
  byLang(
    'Decoding failed — this format is not supported here. Convert it to MP3, WAV or another format listed above.',
    'Échec du décodage — ce format n’est pas pris en charge ici. Convertissez-le en MP3, WAV ou un autre format listé.',
  );

// The formats this web view decodes: MP3 and WAV everywhere, the others where the platform's
// decoder has them (a desktop without the codec cannot read FLAC, say).
const OPTIONAL_FORMATS = [
  ['OGG', 'audio/ogg; codecs="vorbis"'],
  ['M4A', 'audio/mp4; codecs="mp4a.40.2"'],
  ['FLAC', 'audio/flac'],
];
export function decodableFormats(probe = globalThis.document?.createElement?.('audio')) {
  const can = (type) => {
    try {
      return Boolean(probe?.canPlayType?.(type));
    } catch {
      return false;
    }
  };
  // A probe that cannot tell (no media element) lists everything the picker accepts.
  const unknown = typeof probe?.canPlayType !== 'function';
  return ['MP3', 'WAV', ...OPTIONAL_FORMATS.filter(([, type]) => unknown || can(type)).map(([name]) => name)];
}

function lockedNote(content) {
  content.appendChild(
    fromHtml(`<div class="intake intake-locked">
      <div class="locked-note">
        <span class="locked-icon">${icon('lock', 28)}</span>
        <p>${escapeHtml(byLang('Only the admin can add songs to the catalog.', 'Seul l’administrateur peut ajouter des chansons au catalogue.'))}</p>
        <p><a href="/requests">${escapeHtml(byLang('Request a song', 'Demandez une chanson'))}</a>${escapeHtml(
          byLang(' and the admin will add it for you.', ' et l’administrateur l’ajoutera pour vous.'),
        )}</p>
      </div>
    </div>`),
  );
}

function dropZone() {
  return `<div class="dropzone" id="dz" role="button" tabindex="0">
    <span class="dz-icon">${icon('upload', 28)}</span>
    <div class="dz-title">${escapeHtml(translate('Drop an audio file here, or click to choose'))}</div>
    <div class="dz-formats">${escapeHtml(decodableFormats().join(' · '))}</div>
    <input type="file" id="file-input" multiple accept="${ACCEPT}" hidden>
  </div>`;
}

export function uploadPage() {
  const content = pageFrame('library');
  if (!isAdmin()) return lockedNote(content);

  const page = fromHtml(`<div class="intake">
    <div class="intake-head">
      <h1>${escapeHtml(translate('Add a song (admin)'))}</h1>
      <p class="intake-sub">${escapeHtml(
        translate('Chords are detected on this computer. Save sends the recording and its chords to your Selvaro song service.'),
      )}</p>
    </div>
    ${dropZone()}
    <div class="intake-result" id="up-result"></div>
  </div>`);
  content.appendChild(page);
  const view = { dropzone: page.querySelector('#dz'), result: page.querySelector('#up-result') };
  wireDropZone(view);
  // Start fetching and compiling the engine now, so the first analysis does not wait for it.
  loadEngine().catch(() => {});
  return view;
}

function wireDropZone(view) {
  const zone = view.dropzone;
  const input = zone.querySelector('#file-input');
  const take = (list) => takeFiles(Array.from(list ?? []), view);

  zone.addEventListener('click', (e) => {
    // The input's own click bubbles up here; opening the picker again would loop.
    if (e.target !== input) input.click();
  });
  zone.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    input.click();
  });
  input.addEventListener('change', () => {
    const files = Array.from(input.files ?? []);
    // Cleared so that picking the same file again still reports a change.
    input.value = '';
    take(files);
  });
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('drag');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('drag'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('drag');
    take(e.dataTransfer?.files);
  });
}

function takeFiles(files, view) {
  if (files.length > 1) return bulkUpload(files, view);
  if (files.length === 1) return analyzeOne(files[0], view);
  return null;
}

async function analyzeOne(file, view) {
  const meta = await loadMeta();
  view.dropzone.hidden = true;
  // A file the service would refuse is turned away before minutes of decoding and analysis.
  const tooLarge = sizeProblem(file, uploadLimit(meta));
  if (tooLarge) {
    view.result.replaceChildren(failureCard({ message: tooLarge }));
    return;
  }
  const card = fromHtml(`<div class="card intake-card intake-progress">
    <div class="intake-file"><b>${escapeHtml(file.name)}</b></div>
    <div class="progress-wrap"><div class="progress-bar"><div class="progress-fill" id="up-bar"></div></div></div>
    <div class="intake-label" id="up-label">${escapeHtml(byLang('Decoding audio…', 'Décodage de l’audio…'))}</div>
  </div>`);
  view.result.replaceChildren(card);
  const bar = card.querySelector('#up-bar');
  const label = card.querySelector('#up-label');

  let result;
  try {
    const { mono, sampleRate } = await decodeToMono(file);
    const detecting = byLang('Detecting beats and chords…', 'Détection des temps et des accords…');
    label.textContent = detecting;
    result = await Analyzer.analyze(mono, sampleRate, (p) => {
      const percent = Math.round(p * 100);
      bar.style.width = `${percent}%`;
      label.textContent = `${detecting} ${percent}%`;
    }, { vocabulary: chordVocabulary() });
  } catch (err) {
    console.error(err);
    view.result.replaceChildren(failureCard(err));
    return;
  }
  showReview(file, result, meta, view, await songNamesOf(file));
}

function failureCard(err) {
  const message = typeof err?.message === 'string' && err.message ? err.message : decodeFallback();
  const card = fromHtml(`<div class="card intake-card intake-failed">
    <p class="intake-fail-title"><b>${escapeHtml(byLang('Could not analyze this file.', 'Impossible d’analyser ce fichier.'))}</b></p>
    <p class="intake-fail-reason">${escapeHtml(message)}</p>
    <button type="button" class="btn">${escapeHtml(byLang('Try another file', 'Essayer un autre fichier'))}</button>
  </div>`);
  card.querySelector('button').addEventListener('click', () => location.reload());
  return card;
}

function chordLine(chords) {
  const line = collapseChords(chords);
  const chips = line
    .slice(0, CHIP_LIMIT)
    .map((c) => `<span class="chord-chip lg">${escapeHtml(Chords.chordLabel(c))}</span>`)
    .join('');
  return `<div class="chord-line">${chips}${line.length > CHIP_LIMIT ? '<span class="chord-more">…</span>' : ''}</div>`;
}

function categoryField(meta) {
  const options = categoryOptions(categoryChoices(meta));
  return `<label class="intake-field"><span>${escapeHtml(byLang('Category', 'Catégorie'))}</span><select name="category" id="category">${options}</select></label>`;
}

function showReview(file, result, meta, view, names) {
  const stat = (value, caption) =>
    `<div class="stat"><b class="stat-value">${escapeHtml(value)}</b><span class="stat-label">${caption}</span></div>`;
  const review = fromHtml(`<div class="intake-review">
    <div class="card intake-card">
      <h3>${escapeHtml(byLang('Analysis complete ✓', 'Analyse terminée ✓'))}</h3>
      <div class="analysis-stats">
        ${stat(result.key, byLang('detected key', 'tonalité détectée'))}
        ${stat(String(Math.round(result.bpm)), 'BPM')}
        ${stat(String(result.beats.length), byLang('beats', 'temps'))}
        ${stat(formatDuration(result.duration), byLang('length', 'durée'))}
      </div>
      ${chordLine(result.chords)}
      ${result.noMusic ? noMusicNotice() : ''}
    </div>
    <form id="save-form" class="card intake-card intake-form">
      <label class="intake-field"><span>${escapeHtml(byLang('Title', 'Titre'))}</span><input name="title" id="title" maxlength="200" placeholder="Untitled" value="${escapeHtml(names.title)}"></label>
      <label class="intake-field"><span>${escapeHtml(byLang('Artist', 'Artiste'))}</span><input name="artist" id="artist" maxlength="200" placeholder="${UNKNOWN_ARTIST}" value="${escapeHtml(names.artist)}"></label>
      ${categoryField(meta)}
      <div class="form-err" id="save-err" role="alert"></div>
      <button type="submit" class="btn">${escapeHtml(saveLabel())}</button>
    </form>
  </div>`);
  view.result.replaceChildren(review);
  wireSave(review.querySelector('#save-form'), file, result);
}

// Silence, noise or drums alone: saved only when the administrator says so.
function noMusicNotice() {
  return `<div class="intake-no-music" role="alert">
    <p><b>${escapeHtml(byLang('No music found in this recording', 'Aucune musique trouvée dans cet enregistrement'))}</b></p>
    <label><input type="checkbox" name="keep-anyway" id="keep-anyway"> ${escapeHtml(byLang('Save it anyway', 'L’enregistrer quand même'))}</label>
  </div>`;
}

function wireSave(form, file, result) {
  const button = form.querySelector('button[type="submit"]');
  const errorLine = form.querySelector('#save-err');
  const field = (name) => form.elements.namedItem(name);
  let saving = false;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (saving) return;
    const keep = form.closest('.intake-review')?.querySelector('#keep-anyway');
    if (result.noMusic && !keep?.checked) {
      errorLine.textContent = byLang(
        'This recording holds no music: tick “Save it anyway” to save it.',
        'Cet enregistrement ne contient pas de musique : cochez « L’enregistrer quand même » pour l’enregistrer.');
      return;
    }
    saving = true;
    button.disabled = true;
    button.textContent = byLang('Saving…', 'Enregistrement…');
    errorLine.textContent = '';
    try {
      const song = await saveSong(file, {
        title: field('title').value,
        artist: field('artist').value,
        category: field('category')?.value,
        analysis: result,
      });
      toast(byLang('Saved! Opening player…', 'Enregistrée ! Ouverture du lecteur…'));
      navigate(`/song/${encodeURIComponent(song.id)}`);
    } catch (err) {
      errorLine.textContent = err?.message ?? String(err);
      button.disabled = false;
      button.textContent = saveLabel();
      saving = false;
    }
  });
}
