// The member's recently played songs (from the local recents) and favourites (kept by the
// service on the user record).
import { AppState } from '../frame/api.js';
import { countWords, translate } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { Recents, RECENTS_LIMIT } from '../frame/stores.js';
import { escapeHtml } from '../frame/ui.js';
import { loadPlaylists, songGrid, songTable } from './song-forms.js';

// The favourite ids in their stored order, each as its catalogue song; ids whose song has
// left the catalogue are skipped.
export function favoriteSongs(songs, user = AppState.user) {
  const byId = new Map((songs ?? []).map((s) => [String(s.id), s]));
  return (user?.favorites ?? []).flatMap((id) => {
    const song = byId.get(String(id));
    return song ? [song] : [];
  });
}

function head(title, line) {
  return `<header class="page-head"><h1>${escapeHtml(title)}</h1><p class="page-sub">${escapeHtml(line)}</p></header>`;
}

export async function historyPage() {
  const songs = await loadSongs();
  await loadPlaylists();
  const played = Recents.continueList(Array.isArray(songs) ? songs : [])
    .slice(0, RECENTS_LIMIT)
    .map((e) => e.song);

  const container = pageFrame('history', { topbar: { title: translate('Recently Played') } });
  container.innerHTML = `<div class="history-page">${head(translate('Recently Played'), `${played.length} ${translate('songs in your history')}`)}</div>`;
  const page = container.firstElementChild;
  if (!played.length) {
    page.insertAdjacentHTML('beforeend', `<p class="empty-note">${escapeHtml(translate('Nothing played yet — open a song and hit play.'))}</p>`);
  } else {
    page.appendChild(songTable(played));
  }
  return container;
}

export async function favoritesPage() {
  const songs = await loadSongs();
  await loadPlaylists();
  const user = AppState.user;
  const line = user
    ? countWords((user.favorites ?? []).length, 'favorited song', 'favorited songs', 'chanson favorite', 'chansons favorites')
    : translate('Log in to keep favorites');

  const container = pageFrame('favorites', { topbar: { title: translate('Favorites') } });
  container.innerHTML = `<div class="favorites-page">${head(translate('Favorites'), line)}</div>`;
  const page = container.firstElementChild;
  if (!user) {
    page.insertAdjacentHTML(
      'beforeend',
      `<p class="empty-note"><a href="/login">${escapeHtml(translate('Log in'))}</a> ${escapeHtml(translate('to see favorites.'))}</p>`,
    );
    return container;
  }
  const favs = favoriteSongs(songs, user);
  if (!favs.length) {
    page.insertAdjacentHTML('beforeend', `<p class="empty-note">${escapeHtml(translate('No favorites yet — tap the ♥ on any song.'))}</p>`);
    return container;
  }
  page.appendChild(songGrid(favs));
  return container;
}
