// Several files at once: a list to check before anything is saved, each file with the title,
// artist and category it will be saved under (filled from its tags or its name, all editable),
// then each file decoded, analysed and uploaded in turn, a status line per file.
import { Analyzer } from '../../engine/js/analyzer.js';
import { loadMeta } from '../frame/api.js';
import { icon } from '../frame/icons.js';
import { chordVocabulary } from '../frame/stores.js';
import { byLang, countWords, translate } from '../frame/lang.js';
import { escapeHtml, fromHtml, toast } from '../frame/ui.js';
import { decodeToMono } from './decode.js';
import {
  categoryOptions,
  DEFAULT_CATEGORY,
  failureStatus,
  saveSong,
  sizeProblem,
  successStatus,
  UNKNOWN_ARTIST,
  uploadLimit,
} from './intake.js';
import { songNamesOf } from './tags.js';

function setStatus(row, text, outcome, detail) {
  const badge = row.querySelector('.req-status');
  badge.textContent = text;
  badge.title = detail ?? text;
  badge.classList.remove('approved', 'rejected');
  if (outcome) badge.classList.add(outcome);
}

// One file, start to finish. Throws whatever stopped it; the caller reports it on the row.
async function addOne(file, fields, row) {
  setStatus(row, 'analyzing…');
  const { mono, sampleRate } = await decodeToMono(file);
  const result = await Analyzer.analyze(mono, sampleRate, { vocabulary: chordVocabulary() });
  setStatus(row, 'uploading…');
  await saveSong(file, { ...fields, analysis: result });
  return result;
}

function rowHtml(file, i, names, options, problem) {
  const label = (en, fr) => escapeHtml(byLang(en, fr));
  return `<div class="setlist-row bulk-row" data-row="${i}">
    <span class="bulk-name" title="${escapeHtml(file.name)}">${escapeHtml(file.name)}</span>
    <input class="bulk-title" name="title-${i}" maxlength="200" value="${escapeHtml(names.title)}" aria-label="${label('Title', 'Titre')}" placeholder="Untitled">
    <input class="bulk-artist" name="artist-${i}" maxlength="200" value="${escapeHtml(names.artist)}" aria-label="${label('Artist', 'Artiste')}" placeholder="${escapeHtml(UNKNOWN_ARTIST)}">
    <select class="bulk-row-cat" name="category-${i}" aria-label="${label('Category', 'Catégorie')}">${options}</select>
    <span class="req-status${problem ? ' rejected' : ''}"${problem ? ` title="${escapeHtml(problem)}"` : ''}>${escapeHtml(problem ? failureStatus({ message: problem.replace(/^.*? — /, '') }) : 'queued')}</span>
    ${problem ? `<span class="bulk-note">${escapeHtml(problem)}</span>` : ''}
  </div>`;
}

export async function bulkUpload(files, view) {
  const [meta, names] = await Promise.all([loadMeta(), Promise.all(files.map(songNamesOf))]);
  view.dropzone.hidden = true;
  const categories = Array.isArray(meta?.categories) ? meta.categories.map(String) : [];
  const options = categoryOptions(categories);
  const limit = uploadLimit(meta);
  const problems = files.map((file) => sizeProblem(file, limit));
  const card = fromHtml(`<div class="card intake-card bulk-card">
    <h3>${escapeHtml(byLang('Bulk Upload', 'Ajout en masse'))} — ${escapeHtml(countWords(files.length, 'file', 'files', 'fichier', 'fichiers'))}</h3>
    <p class="bulk-hint">${escapeHtml(byLang(
      'Check each song’s title, artist and category, then start. Titles and artists come from the files’ tags or names.',
      'Vérifiez le titre, l’artiste et la catégorie de chaque chanson, puis lancez. Titres et artistes viennent des tags ou des noms des fichiers.',
    ))}</p>
    <div class="bulk-bar">
      <label class="bulk-cat-label" for="bulk-cat">${escapeHtml(byLang('Category for all', 'Catégorie pour tous'))}</label>
      <select id="bulk-cat">${options}</select>
      <button type="button" class="btn" id="bulk-go">${icon('upload', 16)}<span>${escapeHtml(byLang('Start', 'Démarrer'))}</span></button>
    </div>
    <div class="bulk-rows">${files.map((file, i) => rowHtml(file, i, names[i], options, problems[i])).join('')}</div>
  </div>`);
  view.result.replaceChildren(card);

  // Picking a category for all sets every row; a row can still be changed after.
  const all = card.querySelector('#bulk-cat');
  all.addEventListener('change', () => {
    card.querySelectorAll('.bulk-row-cat').forEach((select) => {
      select.value = all.value;
    });
  });

  const start = card.querySelector('#bulk-go');
  const done = new Promise((resolve) => {
    start.addEventListener('click', async () => {
      if (start.disabled) return;
      start.disabled = true;
      // What the list says when Start is pressed is what is saved; it is frozen from then on.
      const fields = files.map((_, i) => {
        const row = card.querySelector(`[data-row="${i}"]`);
        return {
          title: row.querySelector('.bulk-title').value,
          artist: row.querySelector('.bulk-artist').value || UNKNOWN_ARTIST,
          category: row.querySelector('.bulk-row-cat').value ?? DEFAULT_CATEGORY,
        };
      });
      card.querySelectorAll('.bulk-rows input, .bulk-rows select, #bulk-cat').forEach((el) => {
        el.disabled = true;
      });
      resolve(runBatch(files, fields, problems, card, view));
    });
  });
  return { card, done };
}

async function runBatch(files, fields, problems, card, view) {
  let added = 0;
  // Strictly one file at a time: a batch of long recordings decoded at once would hold
  // every one of them in memory, and the service answers each upload before the next.
  for (let i = 0; i < files.length; i++) {
    const row = card.querySelector(`[data-row="${i}"]`);
    if (problems[i]) continue;
    try {
      const result = await addOne(files[i], fields[i], row);
      setStatus(row, successStatus(result), 'approved');
      added++;
    } catch (err) {
      console.error(err);
      setStatus(row, failureStatus(err), 'rejected', err?.message);
    }
  }
  toast(byLang(`${added}/${files.length} songs added`, `${added}/${files.length} chansons ajoutées`));
  view.result.appendChild(
    fromHtml(`<div class="bulk-after"><a class="btn-outline" href="/admin">${escapeHtml(translate('Admin Panel'))} →</a></div>`),
  );
  return added;
}
