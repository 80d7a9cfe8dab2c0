// Several files at once: one category for the batch, then each file decoded, analysed and
// uploaded in turn under the title its name suggests, a status line per file.
import { Analyzer } from '../../engine/js/analyzer.js';
import { loadMeta } from '../frame/api.js';
import { icon } from '../frame/icons.js';
import { byLang, translate } from '../frame/lang.js';
import { escapeHtml, fromHtml, toast } from '../frame/ui.js';
import { decodeToMono } from './decode.js';
import { categoryOptions, defaultTitle, failureStatus, saveSong, successStatus, UNKNOWN_ARTIST } from './intake.js';

function setStatus(row, text, outcome) {
  const badge = row.querySelector('.req-status');
  badge.textContent = text;
  badge.classList.remove('approved', 'rejected');
  if (outcome) badge.classList.add(outcome);
}

// One file, start to finish. Throws whatever stopped it; the caller reports it on the row.
async function addOne(file, category, row) {
  setStatus(row, 'analyzing…');
  const { mono, sampleRate } = await decodeToMono(file);
  const result = await Analyzer.analyze(mono, sampleRate);
  setStatus(row, 'uploading…');
  await saveSong(file, { title: defaultTitle(file.name), artist: UNKNOWN_ARTIST, category, analysis: result });
  return result;
}

export async function bulkUpload(files, view) {
  const meta = await loadMeta();
  view.dropzone.hidden = true;
  const categories = Array.isArray(meta?.categories) ? meta.categories.map(String) : [];
  const options = categoryOptions(categories);
  const rows = files
    .map(
      (file, i) => `<div class="setlist-row" data-row="${i}">
        <span class="bulk-name" title="${escapeHtml(file.name)}">${escapeHtml(file.name)}</span>
        <span class="req-status">queued</span>
      </div>`,
    )
    .join('');
  const card = fromHtml(`<div class="card intake-card bulk-card">
    <h3>${escapeHtml(byLang('Bulk Upload', 'Ajout en masse'))} — ${files.length} files</h3>
    <div class="bulk-bar">
      <label class="bulk-cat-label" for="bulk-cat">Category</label>
      <select id="bulk-cat">${options}</select>
      <button type="button" class="btn" id="bulk-go">${icon('upload', 16)}<span>Start</span></button>
    </div>
    <div class="bulk-rows">${rows}</div>
  </div>`);
  view.result.replaceChildren(card);

  const start = card.querySelector('#bulk-go');
  const done = new Promise((resolve) => {
    start.addEventListener('click', async () => {
      if (start.disabled) return;
      start.disabled = true;
      const category = card.querySelector('#bulk-cat').value;
      resolve(runBatch(files, category, card, view));
    });
  });
  return { card, done };
}

async function runBatch(files, category, card, view) {
  let added = 0;
  // Strictly one file at a time: a batch of long recordings decoded at once would hold
  // every one of them in memory, and the service answers each upload before the next.
  for (let i = 0; i < files.length; i++) {
    const row = card.querySelector(`[data-row="${i}"]`);
    try {
      const result = await addOne(files[i], category, row);
      setStatus(row, successStatus(result), 'approved');
      added++;
    } catch (err) {
      console.error(err);
      setStatus(row, failureStatus(err), 'rejected');
    }
  }
  toast(`${added}/${files.length} songs added`);
  view.result.appendChild(
    fromHtml(`<div class="bulk-after"><a class="btn-outline" href="/admin">${escapeHtml(translate('Admin Panel'))} →</a></div>`),
  );
  return added;
}
