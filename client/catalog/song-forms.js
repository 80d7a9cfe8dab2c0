// The forms a song takes on most pages (a card in a grid, a ranked row in a table, a popup
// menu of actions) and the actions themselves: favourites, playlists, the MIDI download and
// the administrators' delete.
import { AppState, apiRequest, isAdmin } from '../frame/api.js';
import { byLang, categoryLabel, translate } from '../frame/lang.js';
import { escapeHtml, formatDuration, fromHtml, holdPlace, openMenu, openModal, songCover, toast, undoToast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { Chords } from '../theory/chords.js';
import { chordNumber, normalizeStyle } from '../theory/numbers.js';
import { Prefs } from '../frame/stores.js';
import { REMOTE_SERVICE_BASE, servedByHost } from '../desktop/host.js';
import { windowedList } from '../frame/windowed.js';
import './catalog.css';
import { navigate, redraw } from '../frame/navigation.js';

export function openSong(song) {
  navigate(songHref(song));
}

export function redrawPage() {
  return redraw();
}

export function songHref(song) {
  return '/song/' + encodeURIComponent(String(song?.id ?? ''));
}

function songPath(song, rest = '') {
  return '/api/songs/' + encodeURIComponent(String(song.id)) + rest;
}

export function isFavorite(id) {
  const favs = AppState.user?.favorites;
  if (!Array.isArray(favs)) return false;
  // Ids are compared as text: a path piece and a service id may differ in type.
  const wanted = String(id);
  return favs.some((f) => String(f) === wanted);
}

export function roundedBpm(song) {
  const bpm = Number(song?.bpm);
  return bpm ? String(Math.round(bpm)) : '—';
}

// A song's chords are written as its key spells them, as on its own page, or as numbers in its
// key when the listener reads number charts.
export function chordChips(song, count, className = 'chord-chip') {
  const style = normalizeStyle(Prefs.get().chordNames);
  return Chords.songChords(song)
    .slice(0, count)
    .map((c) => `<span class="${className}">${escapeHtml(style === 'letters' ? Chords.chordLabel(c) : chordNumber(c, song?.key, style))}</span>`)
    .join('');
}

export function demoBadge(song) {
  return song?.demo === true ? ' <span class="demo-badge">demo</span>' : '';
}

export function heartButton(song, className = 'sc-heart') {
  const fav = isFavorite(song.id);
  return `<button type="button" class="${className}${fav ? ' faved' : ''}" data-act="fav" title="Favorite" aria-label="Favorite" aria-pressed="${fav}">${icon(
    fav ? 'heart-fill' : 'heart',
    16,
  )}</button>`;
}

export function moreButton(title = 'More') {
  return `<button type="button" class="sc-more" data-act="more" title="${escapeHtml(title)}" aria-label="${escapeHtml(title)}">${icon(
    'more-horizontal',
    16,
  )}</button>`;
}

// What a click on a song's card or row does: the heart toggles the favourite, "more" opens
// the song menu, links are left to the router's link handling, anything else opens the player.
function songClick(e, song) {
  const act = e.target.closest?.('[data-act]');
  if (act) {
    e.preventDefault();
    e.stopPropagation();
    if (act.dataset.act === 'fav') toggleFavorite(song, () => redrawPage());
    else if (act.dataset.act === 'more') songMenu(act, song);
    return;
  }
  if (e.target.closest?.('a[href]')) return;
  openSong(song);
}

export function wireSongActions(el, song) {
  el.addEventListener('click', (e) => songClick(e, song));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target === el) openSong(song);
  });
  return el;
}

// One listener for many songs drawn as markup: `selector` finds the song's element, whose
// `data-index` is its place in `songs`.
export function delegateSongActions(root, selector, songs) {
  const songOf = (target) => {
    const el = target.closest?.(selector);
    return el && root.contains(el) ? [el, songs[Number(el.dataset.index)]] : [null, null];
  };
  root.addEventListener('click', (e) => {
    const [, song] = songOf(e.target);
    if (song) songClick(e, song);
  });
  root.addEventListener('keydown', (e) => {
    const [el, song] = songOf(e.target);
    if (song && e.key === 'Enter' && e.target === el) openSong(song);
  });
  return root;
}

// Pages that draw many songs as markup open the player from one listener: an element with
// `data-open-song` opens that song, unless the click landed on a link or button inside it.
export function openSongsOnClick(root) {
  root.addEventListener('click', (e) => {
    const el = e.target.closest?.('[data-open-song]');
    if (!el || !root.contains(el)) return;
    const inner = e.target.closest('a[href], button');
    if (inner && inner !== el && el.contains(inner)) return;
    openSong({ id: el.dataset.openSong });
  });
  root.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches?.('[data-open-song]')) openSong({ id: e.target.dataset.openSong });
  });
  return root;
}

export function songCardHtml(song, index = '') {
  const bpm = Number(song.bpm);
  const keyTempo = bpm
    ? `<span class="sc-keytempo">${escapeHtml(Chords.keyShortLabel(song.key))} · ${Math.round(bpm)} BPM</span>`
    : '';
  const foot = song.category ? categoryLabel(song.category) : Chords.keyLabel(song.key);
  return `<article class="song-card" tabindex="0" data-id="${escapeHtml(song.id)}" data-index="${index}">
    <div class="sc-cover">${songCover(song)}
      <span class="sc-duration">${formatDuration(song.duration)}</span>${keyTempo}
      <span class="sc-play" aria-hidden="true">${icon('play', 20)}</span>
    </div>
    <div class="sc-body">
      <div class="sc-title">${escapeHtml(song.title)}${demoBadge(song)}</div>
      <div class="sc-artist">${escapeHtml(song.artist)}</div>
      <div class="sc-chords">${chordChips(song, 4)}</div>
      <div class="sc-foot"><span class="sc-cat">${escapeHtml(foot)}</span>
        <span class="sc-actions">${heartButton(song)}${moreButton()}</span></div>
    </div>
  </article>`;
}

export function songCard(song) {
  return wireSongActions(fromHtml(songCardHtml(song)), song);
}

// A grid of song cards. Long lists (a search every song matches, a key with hundreds of
// songs) draw only the cards near the viewport, so the page is on screen at once.
export function songGrid(songs) {
  const grid = document.createElement('div');
  grid.className = 'song-grid';
  delegateSongActions(grid, '.song-card', songs);
  windowedList(grid, songs, songCardHtml);
  return grid;
}

export function songTableHead() {
  return fromHtml(`<div class="st-head" role="row">
    <span class="st-rank">#</span><span class="st-cover"></span><span>${escapeHtml(translate('Title'))}</span>
    <span class="st-chords">${escapeHtml(translate('Chords'))}</span><span class="st-key">${escapeHtml(translate('Key'))}</span>
    <span class="st-bpm">BPM</span><span class="st-dur">${icon('clock', 14)}</span><span class="st-actions"></span>
  </div>`);
}

export function songRowHtml(song, rank, index = '') {
  return `<div class="st-row" role="row" tabindex="0" data-id="${escapeHtml(song.id)}" data-index="${index}">
    <span class="st-rank">${escapeHtml(rank)}</span>
    <span class="st-cover">${songCover(song)}</span>
    <span class="st-title"><span class="st-name">${escapeHtml(song.title)}${demoBadge(song)}</span>
      <span class="st-artist">${escapeHtml(song.artist)}</span></span>
    <span class="st-chords">${chordChips(song, 4)}</span>
    <span class="st-key">${escapeHtml(Chords.keyLabel(song.key))}</span>
    <span class="st-bpm">${roundedBpm(song)} BPM</span>
    <span class="st-dur">${formatDuration(song.duration)}</span>
    <span class="st-actions">${heartButton(song)}${moreButton()}</span>
  </div>`;
}

export function songRow(song, rank) {
  return wireSongActions(fromHtml(songRowHtml(song, rank)), song);
}

// The header and one ranked row per song (ranks from 1), with one listener for all rows.
export function songTable(songs) {
  const table = document.createElement('div');
  table.className = 'song-table';
  table.setAttribute('role', 'table');
  table.appendChild(songTableHead());
  windowedList(table, songs, (s, i) => songRowHtml(s, i + 1, i));
  return delegateSongActions(table, '.st-row', songs);
}

export function hasMidi(song) {
  return Number(song?.nBeats) > 0 || (Array.isArray(song?.chords) && song.chords.length > 0);
}

// The service answers the MIDI address with a download, so the page stays. From the embedded
// files, service paths live at the remote base.
// `mode` "steady" asks for the song's own tempo and metre; without it the file follows the
// recording's beats.
export function midiAddress(song, mode) {
  const query = mode === 'steady' ? '?mode=steady' : '';
  return (servedByHost ? REMOTE_SERVICE_BASE : '') + songPath(song, '/midi') + query;
}

export function songMenu(anchor, song) {
  const fav = isFavorite(song.id);
  const items = [
    { icon: 'play', label: translate('Open player'), fn: () => openSong(song) },
    {
      icon: fav ? 'heart-fill' : 'heart',
      label: translate(fav ? 'Remove from Liked' : 'Add to Liked'),
      fn: () => toggleFavorite(song, () => redrawPage()),
    },
    { icon: 'list-music', label: translate('Add to playlist…'), fn: () => addToPlaylistDialog(song) },
  ];
  if (hasMidi(song)) {
    items.push({ icon: 'download', label: translate('Download MIDI'), fn: () => location.assign(midiAddress(song)) });
  }
  if (isAdmin()) {
    items.push(
      '-',
      { icon: 'pencil', label: byLang('Edit details', 'Modifier les détails'), fn: () => import('./song-details.js').then((m) => m.editDetailsDialog(song, { onSaved: () => redrawPage() })) },
      { icon: 'trash', label: translate('Delete song (admin)'), danger: true, fn: () => deleteSong(song, anchor) },
    );
  }
  return openMenu(anchor, items);
}

// Where a song is drawn on the page the menu was opened from: its card or row.
const SONG_PLACES = '.song-card, .st-row, .lib-row, .m-lib-row, .m-search-row, .m-trend, .m-cont, .tr-row, .home-cat-card, .home-cont-card, .m-rec';

// Deleting a song hides it at once and can be taken back for a few seconds: the service keeps
// it until then. Its card keeps its place meanwhile, so the next one does not slide under the
// pointer and take a second click meant for this one.
export async function deleteSong(song, anchor) {
  try {
    await apiRequest(songPath(song), { method: 'DELETE' });
  } catch (err) {
    toast(err?.message ?? String(err), true);
    return;
  }
  const restore = holdPlace(anchor?.closest?.(SONG_PLACES), byLang('Deleted', 'Supprimée'));
  const listed = Array.isArray(AppState.songs) ? AppState.songs.find((s) => String(s.id) === String(song.id)) : null;
  // Out of the list in memory at once, so no page drawn meanwhile shows it.
  if (listed) AppState.songs = AppState.songs.filter((s) => s !== listed);
  const { outcome } = undoToast(`${byLang('Song deleted', 'Chanson supprimée')}: ${song.title ?? ''}`, { undoLabel: byLang('Undo', 'Annuler') });
  if ((await outcome) !== 'undone') return;
  try {
    await apiRequest(songPath(song, '/restore'), { method: 'POST' });
  } catch (err) {
    toast(err?.message ?? String(err), true);
    return;
  }
  if (listed && Array.isArray(AppState.songs) && !AppState.songs.some((s) => String(s.id) === String(song.id))) {
    AppState.songs = [listed, ...AppState.songs];
  }
  restore();
  toast(byLang('Song restored', 'Chanson rétablie'));
}

export async function toggleFavorite(song, onDone) {
  const user = AppState.user;
  if (!user) {
    toast('Log in to use favorites', true);
    return;
  }
  let answer;
  try {
    answer = await apiRequest(songPath(song, '/favorite'), { method: 'POST' });
  } catch (err) {
    toast(err?.message ?? String(err), true);
    return;
  }
  const favorite = answer?.favorite === true;
  const favs = Array.isArray(user.favorites) ? user.favorites : [];
  user.favorites = favorite ? [...favs, song.id] : favs.filter((f) => String(f) !== String(song.id));
  toast(favorite ? 'Added to favorites' : 'Removed from favorites');
  onDone?.(favorite);
}

export async function loadPlaylists() {
  if (!AppState.user) {
    AppState.playlists = [];
    return AppState.playlists;
  }
  try {
    const list = await apiRequest('/api/setlists');
    AppState.playlists = Array.isArray(list) ? list : [];
  } catch {
    AppState.playlists = [];
  }
  return AppState.playlists;
}

export async function addToPlaylistDialog(song) {
  if (!AppState.user) {
    toast('Log in to use playlists', true);
    return null;
  }
  let lists;
  try {
    lists = await apiRequest('/api/setlists');
  } catch (err) {
    toast(err?.message ?? String(err), true);
    return null;
  }
  lists = Array.isArray(lists) ? lists : [];
  const rows = lists.length
    ? lists
        .map(
          (p, i) => `<div class="pl-pick-row"><span class="pl-pick-name">${escapeHtml(p.name)} · ${
            Array.isArray(p.songs) ? p.songs.length : 0
          }</span><button type="button" class="btn-outline btn-sm" data-add="${i}">${escapeHtml(translate('Add'))}</button></div>`,
        )
        .join('')
    : `<p class="pl-pick-empty">${escapeHtml(translate('No playlists yet'))}</p>`;
  const newName = escapeHtml(translate('New playlist name'));
  const backdrop = openModal(`<h3 class="modal-title">${escapeHtml(byLang(`Add “${song.title}” to playlist`, `Ajouter « ${song.title} » à une playlist`))}</h3>
    <div class="pl-pick-list">${rows}</div>
    <form class="pl-pick-new"><input type="text" name="name" maxlength="120" placeholder="${newName}" aria-label="${newName}">
      <button type="submit" class="btn btn-sm">${escapeHtml(translate('Create'))}</button></form>
    <div class="modal-foot"><button type="button" class="btn-outline" data-close>${escapeHtml(translate('Done'))}</button></div>`);

  const addTo = (playlistId) =>
    apiRequest(`/api/setlists/${encodeURIComponent(String(playlistId))}/songs`, { method: 'POST', json: { songId: song.id } });

  backdrop.querySelectorAll('[data-add]').forEach((button) =>
    button.addEventListener('click', async () => {
      try {
        await addTo(lists[Number(button.dataset.add)].id);
      } catch (err) {
        toast(err?.message ?? String(err), true);
        return;
      }
      toast('Added to playlist');
      backdrop.remove();
    }),
  );
  const form = backdrop.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = form.elements.name.value.trim();
    if (!name) return;
    try {
      const created = await apiRequest('/api/setlists', { method: 'POST', json: { name } });
      await addTo(created.id);
    } catch (err) {
      toast(err?.message ?? String(err), true);
      return;
    }
    toast(`Added to “${name}”`);
    backdrop.remove();
  });
  return backdrop;
}
