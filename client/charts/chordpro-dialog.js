// The ChordPro dialog of a song: export its chart in the key it is shown in, and, for
// administrators, import a chart onto it: the chart's section names, and the bars where its
// chords differ from the analysis, each taken over with one click. A file is checked whole
// before anything is shown, and nothing is stored until a button says so.
import { apiRequest } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { escapeHtml, openModal, toast } from '../frame/ui.js';
import { chordLabel } from '../theory/labels.js';
import { songToChordPro, parseChordPro, compareChart, takeChartBar, tooLarge, CHORDPRO_MAX_BYTES } from './chordpro.js';

export const CHORDPRO_ACCEPT = '.cho,.chopro,.chordpro,.crd,.pro,.txt,text/plain';

export function downloadText(text, filename) {
  const blob = new Blob([text], { type: 'text/plain;charset=utf-8' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = filename;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60_000);
}

export const fileName = (title, ext) => `${String(title || 'song').replace(/[^\p{L}\p{N} _-]+/gu, '').trim() || 'song'}.${ext}`;

// Reads a chosen file as text, refusing what is too large before reading it.
export async function readChartFile(file) {
  if (!file) return { ok: false, error: { en: 'No file chosen.', fr: 'Aucun fichier choisi.' } };
  if (file.size > CHORDPRO_MAX_BYTES) return tooLarge();
  const bytes = new Uint8Array(await file.arrayBuffer());
  return parseChordPro(new TextDecoder('utf-8', { fatal: false }).decode(bytes));
}

const errorText = (e) => (currentLang() === 'fr' ? e.fr : e.en);
const show = (c) => (c === 'N.C.' ? 'N.C.' : chordLabel(c));
const cells = (list) => list.map((c, i) => (i > 0 && c === list[i - 1] ? '·' : show(c))).join(' ');

// `song` is the full record; `options`: {transpose, style, admin, onChange(song)}.
export function chordProDialog(song, { transpose = 0, style = 'letters', admin = false, onChange } = {}) {
  let current = song;
  const backdrop = openModal(`<h3 class="modal-title">ChordPro</h3>
    <p class="modal-text">${escapeHtml(byLang('A plain-text chart the team’s other apps read: sections, bars and chords.', 'Une grille en texte que les autres applications de l’équipe lisent : sections, mesures et accords.'))}</p>
    <div class="modal-foot cp-export-row"><button type="button" class="btn" data-cp-export>${escapeHtml(byLang('Export ChordPro', 'Exporter en ChordPro'))}</button></div>
    ${admin ? `<hr><h4>${escapeHtml(byLang('Import a chart', 'Importer une grille'))}</h4>
      <p class="modal-text small">${escapeHtml(byLang('Takes the chart’s section names and compares its chords with the analysis, bar by bar.', 'Reprend les noms de sections de la grille et compare ses accords à l’analyse, mesure par mesure.'))}</p>
      <input type="file" accept="${CHORDPRO_ACCEPT}" data-cp-file aria-label="${escapeHtml(byLang('ChordPro file', 'Fichier ChordPro'))}">
      <div data-cp-result aria-live="polite"></div>` : ''}
    <div class="modal-foot"><button type="button" class="btn-outline" data-close>${escapeHtml(byLang('Close', 'Fermer'))}</button></div>`);
  const modal = backdrop.querySelector('.modal');
  modal.classList.add('chordpro-dialog');
  modal.querySelector('[data-cp-export]').addEventListener('click', () => {
    downloadText(songToChordPro(current, { transpose, style }), fileName(current.title, 'chopro'));
  });
  const result = modal.querySelector('[data-cp-result]');
  modal.querySelector('[data-cp-file]')?.addEventListener('change', async (e) => {
    result.textContent = '';
    const chart = await readChartFile(e.target.files?.[0]);
    if (!chart.ok) {
      result.innerHTML = `<p class="form-error" data-cp-error>${escapeHtml(errorText(chart.error))}</p>`;
      return;
    }
    drawComparison(result, chart, () => current, (next) => {
      current = next;
      onChange?.(next);
    });
  });
  return backdrop;
}

function drawComparison(root, chart, getSong, setSong) {
  const cmp = compareChart(chart, getSong());
  const names = Object.entries(cmp.names);
  const ignored = chart.ignored.length
    ? `<p class="modal-text small" data-cp-ignored>${escapeHtml(byLang('Left aside (not used here):', 'Laissé de côté (non utilisé ici) :'))} ${chart.ignored.map((d) => `<code>${escapeHtml(d)}</code>`).join(', ')}</p>` : '';
  const diffRows = cmp.differences.slice(0, 200).map((d, k) => `<li class="cp-diff" data-diff="${k}">
      <span class="cp-bar">${escapeHtml(byLang('Bar', 'Mesure'))} ${d.bar + 1}</span>
      <span class="cp-mine">${escapeHtml(cells(d.song))}</span><span class="cp-arrow">→</span><span class="cp-theirs">${escapeHtml(cells(d.chart))}</span>
      <button type="button" class="btn-outline btn-sm" data-take="${k}">${escapeHtml(byLang('Take the chart’s chords', 'Prendre les accords de la grille'))}</button></li>`).join('');
  root.innerHTML = `<p class="modal-text"><strong>${escapeHtml(chart.title || byLang('Untitled chart', 'Grille sans titre'))}</strong>${chart.key ? ` · ${escapeHtml(chart.key)}` : ''}</p>
    ${ignored}
    ${names.length ? `<p class="modal-text" data-cp-names>${names.map(([l, n]) => `${escapeHtml(l)} → ${escapeHtml(n)}`).join(' · ')}</p>
      <button type="button" class="btn-outline btn-sm" data-cp-use-names>${escapeHtml(byLang('Use these section names', 'Utiliser ces noms de sections'))}</button>`
    : `<p class="modal-text small">${escapeHtml(byLang('No section names to take from this chart.', 'Aucun nom de section à reprendre de cette grille.'))}</p>`}
    ${!cmp.comparable ? `<p class="modal-text small">${escapeHtml(byLang('This chart has no bars, so its chords are not compared.', 'Cette grille n’a pas de mesures : ses accords ne sont pas comparés.'))}</p>`
    : cmp.differences.length ? `<p class="modal-text">${escapeHtml(byLang(`${cmp.differences.length} bars differ from the analysis:`, `${cmp.differences.length} mesures diffèrent de l’analyse :`))}</p><ul class="cp-diffs">${diffRows}</ul>`
      : `<p class="modal-text" data-cp-same>${escapeHtml(byLang('The chart’s chords match the analysis.', 'Les accords de la grille correspondent à l’analyse.'))}</p>`}`;

  const song = getSong();
  root.querySelector('[data-cp-use-names]')?.addEventListener('click', async () => {
    try {
      const saved = await apiRequest(`/api/songs/${encodeURIComponent(song.id)}`, { method: 'PATCH', json: { sectionNames: Object.fromEntries(names) } });
      setSong(saved);
      toast(byLang('Section names saved', 'Noms de sections enregistrés'));
    } catch (err) {
      toast(err.message, true);
    }
  });
  root.querySelectorAll('[data-take]').forEach((b) => b.addEventListener('click', async () => {
    const d = cmp.differences[Number(b.dataset.take)];
    const now = getSong();
    const chords = takeChartBar(now.chords, d);
    const analysis = { bpm: now.bpm, beats: now.beats, chords, key: now.key, duration: now.duration ?? (now.beats.at(-1) ?? 0) };
    b.disabled = true;
    try {
      const saved = await apiRequest(`/api/songs/${encodeURIComponent(now.id)}`, { method: 'PATCH', json: { analysis } });
      setSong(saved);
      toast(byLang(`Bar ${d.bar + 1} taken from the chart`, `Mesure ${d.bar + 1} reprise de la grille`));
      drawComparison(root, chart, getSong, setSong);
    } catch (err) {
      b.disabled = false;
      toast(err.message, true);
    }
  }));
}
