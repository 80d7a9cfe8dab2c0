// The member's playlists (setlists to the service): the page of playlist cards and its
// dialogs to create, rename, open and prune a playlist.
import { AppState, apiRequest } from '../frame/api.js';
import { byLang, countWords, translate } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { coverArt, escapeHtml, holdPlace, openModal, songCover, toast, undoToast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { loadPlaylists, redrawPage } from './song-forms.js';
import { navigate } from '../frame/navigation.js';

const setlistPath = (id, rest = '') => `/api/setlists/${encodeURIComponent(String(id))}${rest}`;

export function playlistSongHref(playlist, index) {
  const song = playlist.songs[index];
  return `/song/${encodeURIComponent(String(song.id))}?setlist=${encodeURIComponent(String(playlist.id))}&i=${index}`;
}

function songsOf(playlist) {
  return Array.isArray(playlist?.songs) ? playlist.songs : [];
}

// Four tiles: the first four songs' covers, then covers drawn from the playlist itself.
export function playlistCollage(playlist) {
  const songs = songsOf(playlist);
  const tiles = [];
  for (let i = 0; i < 4; i++) {
    tiles.push(songs[i] ? songCover(songs[i]) : coverArt(`${playlist.id}${i}${playlist.name}`));
  }
  return `<div class="pl-collage">${tiles.map((t) => `<span class="pl-tile">${t}</span>`).join('')}</div>`;
}

const errorToast = (err) => toast(err?.message ?? String(err), true);

// A one-field dialog. `submit(text)` resolves true when it succeeded: the dialog then closes
// and `after()` runs, so a redraw never happens under the open dialog.
function nameDialog({ heading, value = '', placeholder = '', action }, submit, after) {
  const backdrop = openModal(`<h3 class="modal-title">${escapeHtml(heading)}</h3>
    <form class="dialog-form dialog-stack">
      <input type="text" name="name" maxlength="120" value="${escapeHtml(value)}" placeholder="${escapeHtml(placeholder)}" aria-label="${escapeHtml(placeholder || heading)}">
      <div class="modal-foot"><button type="button" class="btn-outline" data-close>${escapeHtml(translate('Cancel'))}</button><button type="submit" class="btn">${escapeHtml(action)}</button></div>
    </form>`);
  const form = backdrop.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = form.elements.name.value.trim();
    if (!name) return;
    if (!(await submit(name))) return;
    backdrop.remove();
    await after();
  });
  form.elements.name.focus();
  return backdrop;
}

export function newPlaylistDialog() {
  if (!AppState.user) {
    toast('Log in to create playlists', true);
    return null;
  }
  return nameDialog({ heading: translate('New playlist'), placeholder: translate('Playlist name'), action: translate('Create') }, async (name) => {
    try {
      await apiRequest('/api/setlists', { method: 'POST', json: { name } });
    } catch (err) {
      errorToast(err);
      return false;
    }
    return true;
  }, () => {
    toast(translate('Playlist created'));
    return redrawPage();
  });
}

function renameDialog(playlist) {
  return nameDialog({ heading: translate('Rename playlist'), value: playlist.name, action: translate('Save') }, async (name) => {
    try {
      await apiRequest(setlistPath(playlist.id), { method: 'PATCH', json: { name } });
    } catch (err) {
      errorToast(err);
      return false;
    }
    return true;
  }, redrawPage);
}

// A deletion waits out its undo toast before it reaches the service: until then the playlist
// (or the entry) is only hidden, its place held so nothing slides under the pointer, and Undo
// simply shows it again. Closing the application meanwhile deletes nothing.
async function deferredDelete(message, place, path) {
  const restore = holdPlace(place, translate('Deleted'));
  const { outcome } = undoToast(message, { undoLabel: byLang('Undo', 'Annuler') });
  if ((await outcome) === 'undone') {
    restore();
    return false;
  }
  try {
    await apiRequest(path, { method: 'DELETE' });
  } catch (err) {
    restore();
    errorToast(err);
    return false;
  }
  return true;
}

// Once the deletion has gone through, the page shows the lists as they now are: the toast's
// time is over, so nothing moves under a pointer that was about to press Undo.
async function deletePlaylist(playlist, card) {
  if (await deferredDelete(translate('Playlist deleted'), card, setlistPath(playlist.id))) {
    await loadPlaylists();
    await redrawPage();
  }
}

export function playlistDialog(playlist) {
  const songs = songsOf(playlist);
  const backdrop = openModal(`<h3 class="modal-title">${escapeHtml(playlist.name)}</h3>
    <div class="pl-song-list">${songs
      .map(
        (s, i) => `<div class="pl-song-row"><span class="pl-song-pos">${i + 1}</span>
        <span class="pl-song-text">${escapeHtml(s.title)} · ${escapeHtml(s.artist)}</span>
        <a class="pl-song-play" href="${escapeHtml(playlistSongHref(playlist, i))}" data-close title="Play" aria-label="Play">${icon('play', 14)}</a>
        <button type="button" class="pl-song-remove" data-remove="${i}" title="Remove" aria-label="Remove">${icon('x', 14)}</button></div>`,
      )
      .join('')}</div>
    <div class="modal-foot"><button type="button" class="btn-outline" data-close>${escapeHtml(translate('Close'))}</button></div>`);
  backdrop.querySelectorAll('[data-remove]').forEach((button) =>
    button.addEventListener('click', async () => {
      const song = songs[Number(button.dataset.remove)];
      const path = setlistPath(playlist.id, `/songs/${encodeURIComponent(String(song.id))}`);
      if (await deferredDelete(translate('Removed'), button.closest('.pl-song-row'), path)) {
        // The dialog stays open with the entry's place held; the cards behind it show the
        // new count.
        await loadPlaylists();
        await redrawPage();
      }
    }),
  );
  return backdrop;
}

export async function playlistsPage() {
  await loadSongs();
  const playlists = await loadPlaylists();
  const total = playlists.reduce((n, p) => n + songsOf(p).length, 0);

  const container = pageFrame('playlists');
  container.innerHTML = `<div class="playlists-page">
    <header class="page-head page-head-row"><div><h1>${escapeHtml(translate('Playlists'))}</h1>
      <p class="page-sub">${escapeHtml(countWords(playlists.length, 'playlist', 'playlists', 'playlist', 'playlists'))} · ${escapeHtml(
        countWords(total, 'song total', 'songs total', 'chanson au total', 'chansons au total'),
      )}</p></div>
      <button type="button" class="btn" data-new>${icon('plus', 16)}${escapeHtml(translate('New Playlist'))}</button></header>
    <div data-slot="body"></div>
  </div>`;
  container.querySelector('[data-new]').addEventListener('click', () => newPlaylistDialog());
  const body = container.querySelector('[data-slot="body"]');

  if (!AppState.user) {
    body.outerHTML = `<p class="empty-note"><a href="/login">${escapeHtml(translate('Log in'))}</a> ${escapeHtml(translate('to create playlists.'))}</p>`;
    return container;
  }
  if (!playlists.length) {
    body.outerHTML = `<p class="empty-note">${escapeHtml(translate('No playlists yet — create one, then add songs from any song’s ⋯ menu.'))}</p>`;
    return container;
  }

  const grid = document.createElement('div');
  grid.className = 'playlist-grid';
  for (const playlist of playlists) {
    const songs = songsOf(playlist);
    const count = countWords(songs.length, 'song', 'songs', 'chanson', 'chansons');
    const name = songs.length
      ? `<button type="button" class="pl-name pl-open">${escapeHtml(playlist.name)}</button>`
      : `<span class="pl-name">${escapeHtml(playlist.name)}</span>`;
    const card = document.createElement('article');
    card.className = 'playlist-card';
    card.innerHTML = `${playlistCollage(playlist)}
      <div class="pl-body">${name}<span class="pl-count">${count}</span></div>
      <div class="pl-actions">
        <button type="button" class="btn btn-sm" data-pl="play"${songs.length ? '' : ' disabled'}>${icon('play', 14)}${escapeHtml(translate('Play'))}</button>
        <a class="btn-outline btn-sm" data-pl="set" href="/set/${encodeURIComponent(String(playlist.id))}">${icon('list-music', 14)}${escapeHtml(byLang('Set', 'Liste'))}</a>
        <button type="button" class="icon-btn" data-pl="rename" title="Rename" aria-label="Rename">${icon('pencil', 15)}</button>
        <button type="button" class="icon-btn danger" data-pl="delete" title="Delete" aria-label="Delete">${icon('trash', 15)}</button>
      </div>`;
    card.querySelector('[data-pl="play"]').addEventListener('click', () => navigate(playlistSongHref(playlist, 0)));
    card.querySelector('[data-pl="rename"]').addEventListener('click', () => renameDialog(playlist));
    card.querySelector('[data-pl="delete"]').addEventListener('click', () => deletePlaylist(playlist, card));
    card.querySelector('.pl-open')?.addEventListener('click', () => playlistDialog(playlist));
    grid.appendChild(card);
  }
  body.replaceWith(grid);
  return container;
}
