// The printed set: one document, each song on its own page with its title, the key it is played
// in, tempo, time signature, the entry's note and its chart in bars with sections, in the chosen
// chord names. Built as markup from the chart model; every text from a song or a note is escaped.
import { songChart } from '../charts/chart.js';
import { sectionTitle } from '../charts/bars.js';
import { chordLabel, keyLabel } from '../theory/labels.js';
import { escapeHtml } from '../frame/ui.js';

const cellText = (cell, style, lang) => (cell === '.' || style !== 'letters' ? cell : chordLabel(cell, lang));

export function chartHtml(chart, lang) {
  return chart.groups.map((g) => {
    const rows = [];
    for (let i = 0; i < g.bars.length; i += 4) {
      const bars = g.bars.slice(i, i + 4).map((b) => `<span class="pc-bar${b.pickup ? ' pickup' : ''}">${b.cells
        .map((c) => `<span class="pc-cell${c === '.' ? ' held' : ''}">${escapeHtml(cellText(c, chart.style, lang))}</span>`).join('')}</span>`);
      rows.push(`<div class="pc-row">${bars.join('')}</div>`);
    }
    const head = g.label ? `<div class="pc-section"><span class="pc-letter">${escapeHtml(g.label)}</span>${g.name ? ` ${escapeHtml(sectionTitle(g, lang))}` : ''}</div>` : '';
    return `<div class="pc-group">${head}${rows.join('')}</div>`;
  }).join('');
}

const T = {
  key: ['Key', 'Tonalité'], tempo: ['Tempo', 'Tempo'], time: ['Time', 'Mesure'], note: ['Note', 'Note'],
  removed: ['removed', 'retirée'], noChords: ['No chords yet', 'Pas encore d’accords'],
};
const t = (k, lang) => T[k][lang === 'fr' ? 1 : 0];

// items: [{song (full record, or null when removed), transpose, note}]
export function setPrintHtml(set, items, { style = 'letters', lang = 'en' } = {}) {
  const pages = items.map((item, i) => {
    if (!item.song) return '';
    const chart = songChart(item.song, { transpose: item.transpose, style });
    const facts = [
      chart.key ? `${t('key', lang)} ${escapeHtml(keyLabel(chart.key, undefined, lang))}` : '',
      chart.tempo ? `${t('tempo', lang)} ${chart.tempo} BPM` : '',
      `${t('time', lang)} ${escapeHtml(chart.time)}`,
    ].filter(Boolean).join(' · ');
    const body = chart.groups.length ? chartHtml(chart, lang) : `<p class="ps-empty">${t('noChords', lang)}</p>`;
    return `<section class="ps-song">
      <header class="ps-head"><span class="ps-pos">${i + 1}/${items.length}</span><h2>${escapeHtml(chart.title)}</h2>
        <p class="ps-artist">${escapeHtml(chart.artist)}</p><p class="ps-facts">${facts}</p>
        ${item.note ? `<p class="ps-note">${t('note', lang)}: ${escapeHtml(item.note)}</p>` : ''}</header>
      <div class="ps-chart">${body}</div>
    </section>`;
  }).filter(Boolean);
  return `<div class="print-set" lang="${lang === 'fr' ? 'fr' : 'en'}"><h1 class="ps-title">${escapeHtml(set?.name ?? '')}</h1>${pages.join('')}</div>`;
}

// Puts the document in the page and opens the print dialog; the document stays until the next
// print or the next page, invisible on screen.
export function printSet(html, doc = document) {
  doc.querySelectorAll('.print-set-host').forEach((el) => el.remove());
  const host = doc.createElement('div');
  host.className = 'print-set-host';
  host.innerHTML = html;
  doc.body.appendChild(host);
  doc.body.classList.add('has-print-set');
  try {
    doc.defaultView?.print?.();
  } catch {
    // No print dialog in this window: the document stays ready for the next attempt.
  }
  return host;
}

export function removePrintedSet(doc = document) {
  doc.querySelectorAll('.print-set-host').forEach((el) => el.remove());
  doc.body?.classList.remove('has-print-set');
}
