// The printable chord sheet: the song's chords as the listener sees them (transposed, simplified
// or not), laid out for paper and shown only while printing.
import { byLang } from '../frame/lang.js';
import { escapeHtml as esc, toast } from '../frame/ui.js';
import { Chords } from '../theory/chords.js';
import { sheetLines, transposedKey } from './timeline.js';
import { chordNumber } from '../theory/numbers.js';

// Number charts print as they are read on the page: numbers in the key shown.
function sheetName(chart) {
  const style = chart.view?.chordNames;
  if (style !== 'nashville' && style !== 'roman') return undefined;
  const key = transposedKey(chart);
  return (c) => (c === 'N.C.' ? c : chordNumber(c, key, style));
}

// Letter charts print the names the page shows: solfège roots on French pages.
const letterName = (c) => Chords.chordLabel(c);

export function removePrintSheet(doc = document) {
  doc.querySelectorAll('.print-sheet').forEach((el) => el.remove());
  doc.body?.classList.remove('has-print-sheet');
}

// `chart` is `{ song, view }`.
export function printSheet(chart, doc = document) {
  if (!chart.song.beats.length) {
    toast(byLang('No chords to print — extract the chords first', 'Aucun accord à imprimer — extrayez d’abord les accords'), true);
    return null;
  }
  removePrintSheet(doc);
  const sheet = doc.createElement('div');
  sheet.className = 'print-sheet';
  const bpm = Math.round(Number(chart.song.bpm) || 0);
  sheet.innerHTML =
    `<h1>${esc(chart.song.title)}</h1>` +
    `<div class="print-meta">${esc(`${chart.song.artist ?? ''} — ${byLang('Key', 'Tonalité')} ${Chords.chordLabel(transposedKey(chart))} · ${bpm} BPM — Selvaro`)}</div>` +
    `<pre class="print-lines">${esc(sheetLines(chart, sheetName(chart) ?? letterName).join('\n'))}</pre>`;
  doc.body.appendChild(sheet);
  doc.body.classList.add('has-print-sheet');
  try {
    doc.defaultView?.print?.();
  } catch {
    // No print dialog here: the sheet stays ready for the next attempt.
  }
  return sheet;
}
