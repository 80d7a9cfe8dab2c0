// Browse by key: one chip per key in the catalogue, and the songs of the chosen key.
import { pageFrame } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { escapeHtml } from '../frame/ui.js';
import { translate } from '../frame/lang.js';
import { Chords } from '../theory/chords.js';
import { groupKeys } from './derive.js';
import { songGrid } from './song-forms.js';

export async function keysPage(selected) {
  const songs = await loadSongs();
  const groups = groupKeys(Array.isArray(songs) ? songs : []);
  const chosen = selected !== undefined ? groups.get(selected) : undefined;

  const title = translate('Browse by Key');
  const container = pageFrame('keys', { topbar: { title } });
  container.innerHTML = `<div class="keys-page">
    <header class="page-head"><h1>${escapeHtml(title)}</h1><p class="page-sub">${escapeHtml(translate('Find songs that already fit your singer'))}</p></header>
    <div class="key-chips">${[...groups]
      .map(
        ([key, list]) => `<a class="chip key-chip${key === selected ? ' active' : ''}" href="/keys/${encodeURIComponent(key)}">
        ${escapeHtml(Chords.keyLabel(key))} <span class="key-count">${list.length}</span></a>`,
      )
      .join('')}</div>
    ${
      chosen
        ? `<section class="page-section"><h2 class="page-section-title">${escapeHtml(translate('Songs in '))}${escapeHtml(Chords.keyLabel(selected))}</h2><div data-slot="songs"></div></section>`
        : `<p class="empty-note">${escapeHtml(translate('Pick a key above to see its songs.'))}</p>`
    }
  </div>`;
  if (chosen) container.querySelector('[data-slot="songs"]').replaceWith(songGrid(chosen));
  return container;
}
