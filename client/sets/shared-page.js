// A set opened from its share link: read-only, for anyone with the link, signed in or not. It
// lists the songs in order with the key each is played in and the entry's note, opens each song,
// and prints or exports the set; nothing here can change it.
import { apiRequest } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { escapeHtml, songCover, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { keyLabel } from '../theory/labels.js';
import { playedKey } from '../charts/chart.js';
import { entriesOf, serviceLabel } from './set-model.js';
import { printEntries, exportEntries, forgetFullSongs, fullSongs } from './set-page.js';
import './sets.css';

export async function sharedSetPage(token) {
  const container = pageFrame('playlists');
  let set;
  try {
    set = await apiRequest(`/api/shared/${encodeURIComponent(String(token ?? ''))}`);
  } catch (err) {
    container.innerHTML = `<div class="set-page"><h1>${escapeHtml(byLang('Shared set', 'Liste partagée'))}</h1>
      <p class="empty-note" data-shared-missing>${escapeHtml(err.status === 404
        ? byLang('This link does not open a set: it may have been mistyped, or its owner stopped sharing it.', 'Ce lien n’ouvre aucune liste : il est peut-être mal recopié, ou son propriétaire a arrêté de la partager.')
        : err.message)}</p></div>`;
    return container;
  }
  const entries = entriesOf(set);
  const lang = currentLang();
  container.innerHTML = `<div class="set-page shared" data-shared-set>
    <header class="set-head"><h1 class="set-name-text">${escapeHtml(set.name)}</h1>
      ${set.serviceAt ? `<span class="set-when">${escapeHtml(serviceLabel(set.serviceAt, lang))}</span>` : ''}
      <span class="set-badge">${escapeHtml(byLang('Read-only', 'Lecture seule'))}</span></header>
    <div class="set-actions">
      <button type="button" class="btn-outline" data-act="print"${entries.length ? '' : ' disabled'}>${icon('printer', 15)}${escapeHtml(byLang('Print set', 'Imprimer la liste'))}</button>
      <button type="button" class="btn-outline" data-act="export"${entries.length ? '' : ' disabled'}>${icon('download', 15)}${escapeHtml(byLang('Export ChordPro', 'Exporter en ChordPro'))}</button>
    </div>
    <ol class="set-entries">${entries.map((e, i) => (e.song
    ? `<li class="set-entry"><span class="se-pos">${i + 1}</span><span class="se-cover">${songCover(e.song)}</span>
        <div class="se-main"><a class="se-title" href="/song/${encodeURIComponent(e.songId)}${e.transpose ? `?t=${e.transpose}` : ''}">${escapeHtml(e.song.title)}</a>
        <span class="se-sub">${escapeHtml(e.song.artist ?? '')}${e.song.key ? ` · ${escapeHtml(byLang('play in', 'jouer en'))} ${escapeHtml(keyLabel(playedKey(e.song.key, e.transpose), undefined, lang))}` : ''}</span>
        ${e.note ? `<p class="se-note-text">${escapeHtml(e.note)}</p>` : ''}</div></li>`
    : `<li class="set-entry removed"><span class="se-pos">${i + 1}</span><div class="se-main"><span class="se-title">${escapeHtml(byLang('Song removed', 'Chanson retirée'))}</span></div></li>`)).join('')}</ol>
  </div>`;
  forgetFullSongs();
  fullSongs(entries);
  container.querySelector('[data-act="print"]').addEventListener('click', () => printEntries(set, entries).catch((err) => toast(err.message, true)));
  container.querySelector('[data-act="export"]').addEventListener('click', () => exportEntries(set, entries).catch((err) => toast(err.message, true)));
  return container;
}
