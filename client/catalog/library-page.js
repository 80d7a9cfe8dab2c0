// The library: every song (or one category's) as a searchable, paged table with views for
// favourites and recent use, and its narrow layout for phones.
import { loadMeta } from '../frame/api.js';
import { byLang, categoryLabel, countWords, translate } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { Recents } from '../frame/stores.js';
import { coverArt, escapeHtml, formatCount, isMobile, songCover } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { Chords } from '../theory/chords.js';
import { windowedList } from '../frame/windowed.js';
import {
  formatPracticeTime,
  libraryIndex,
  libraryRows,
  newestFirst,
  practiceSeconds,
  shortPracticeTime,
  topArtists,
} from './derive.js';
import { newPlaylistDialog } from './playlists-page.js';
import {
  chordChips,
  demoBadge,
  isFavorite,
  loadPlaylists,
  openSong,
  redrawPage,
  roundedBpm,
  songMenu,
  toggleFavorite,
} from './song-forms.js';
import { artistHref } from './artists-page.js';

export const LIBRARY_PAGE_SIZE = 60;
export const MOBILE_LIBRARY_PAGE_SIZE = 40;

function baseList(songs, cat) {
  const list = Array.isArray(songs) ? songs : [];
  return cat !== undefined ? list.filter((s) => s.category === cat) : list;
}

// One index per catalogue list and category, so redraws of the same list skip the sorting.
// The base list's length guards against a page that added a song to the list in place.
const libraryIndexes = new WeakMap();
function indexFor(songs, cat, base) {
  if (!Array.isArray(songs)) return libraryIndex(base);
  let byCat = libraryIndexes.get(songs);
  if (!byCat) libraryIndexes.set(songs, (byCat = new Map()));
  const found = byCat.get(cat);
  if (found && found.length === base.length) return found.index;
  const index = libraryIndex(base);
  byCat.set(cat, { length: base.length, index });
  return index;
}

function libraryRowHtml(song, index) {
  const fav = isFavorite(song.id);
  const nChords = Chords.distinctChords(song).length;
  return `<div class="lib-row" role="row" tabindex="0" data-index="${index}">
    <span class="lib-cover">${songCover(song)}</span>
    <span class="st-title"><span class="st-name">${escapeHtml(song.title)}${demoBadge(song)}</span><span class="st-artist">${escapeHtml(song.artist)}</span></span>
    <span class="lib-key">${escapeHtml(Chords.keyLabel(song.key))}</span>
    <span class="lib-bpm">${roundedBpm(song)}</span>
    <span class="lib-chords">${nChords || '—'}</span>
    <span class="lib-plays">${escapeHtml(formatCount(song.plays))}</span>
    <span class="st-actions"><button type="button" class="sc-heart${fav ? ' faved' : ''}" data-act="fav" title="${escapeHtml(translate('Favorites'))}" aria-label="${escapeHtml(translate('Favorites'))}">${icon(fav ? 'heart-fill' : 'heart', 16)}</button><button type="button" class="sc-more" data-act="more" title="${escapeHtml(byLang('More', 'Plus'))}" aria-label="${escapeHtml(byLang('More', 'Plus'))}">${icon('more-horizontal', 16)}</button></span>
  </div>`;
}

// Rows drawn a page at a time into `body`, with the "Load more" button below them. `rowHtml`
// draws one row; clicks on rows reach `onRow(song, event)` through one listener.
export function pagedRows({ body, more, pageSize, rowHtml, moreText, onRow }) {
  const state = { rows: [], shown: 0, drawn: false };
  // The rows shown so far form one windowed list: after many pages the table still holds
  // only the rows near the viewport.
  const drawNext = () => {
    const end = Math.min(state.rows.length, state.shown + pageSize);
    windowedList(body, state.rows.slice(0, end), rowHtml);
    state.shown = end;
    const left = state.rows.length - end;
    more.hidden = left <= 0;
    if (left > 0) more.textContent = moreText(left);
  };
  more.addEventListener('click', drawNext);
  body.addEventListener('click', (e) => {
    const row = e.target.closest?.('[data-index]');
    if (!row || !body.contains(row)) return;
    onRow(state.rows[Number(row.dataset.index)], e);
  });
  body.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !e.target.matches?.('[data-index]')) return;
    openSong(state.rows[Number(e.target.dataset.index)]);
  });
  return {
    show(rows) {
      // The same rows on the first page need no redraw: typing the start of a word that most
      // songs share keeps the table as it is.
      const same = state.drawn && state.shown <= pageSize && rows.length === state.rows.length && rows.every((s, i) => s === state.rows[i]);
      state.drawn = true;
      if (same) return rows.length;
      state.rows = rows;
      state.shown = 0;
      drawNext();
      return rows.length;
    },
  };
}

function onSongRow(song, e) {
  const act = e.target.closest('[data-act]');
  if (act?.dataset.act === 'fav') return toggleFavorite(song, () => redrawPage());
  if (act?.dataset.act === 'more') {
    e.stopPropagation();
    return songMenu(act, song);
  }
  return openSong(song);
}

export async function libraryPage(cat) {
  if (isMobile()) return mobileLibraryPage(cat);
  const [songs, , meta] = await Promise.all([loadSongs(), loadPlaylists(), loadMeta()]);
  const base = baseList(songs, cat);
  const index = indexFor(songs, cat, base);
  const recents = Recents.get();
  const practiced = practiceSeconds(base, recents);
  let view = 'all';

  const container = pageFrame('library', {
    topbar: { breadcrumb: { parent: translate('Library'), href: '/library', current: translate('My Library') } },
  });
  const viewChip = (id, label) => `<button type="button" class="chip${id === view ? ' active' : ''}" data-view="${id}">${escapeHtml(label)}</button>`;
  const search = byLang('Search your library ...', 'Chercher dans votre bibliothèque…');
  container.innerHTML = `<div class="library-page">
    <header class="page-head"><h1>${escapeHtml(cat !== undefined ? categoryLabel(cat) : translate('My Library'))}</h1>
      <p class="page-sub">${escapeHtml(countWords(base.length, 'song', 'songs', 'chanson', 'chansons'))}${
        practiced > 0 ? ` · ${formatPracticeTime(practiced)} ${escapeHtml(byLang('practiced', 'de pratique'))}` : ''
      }</p></header>
    <div class="lib-tools">
      <form class="page-search" role="search">${icon('search', 16)}<input type="search" name="q" autocomplete="off" placeholder="${escapeHtml(search)}" aria-label="${escapeHtml(search)}"></form>
      <button type="button" class="btn" data-new>${icon('plus', 16)}${escapeHtml(translate('New Playlist'))}</button>
    </div>
    <div class="lib-chips">
      ${viewChip('all', byLang('All Songs', 'Toutes les chansons'))}${viewChip('favorites', translate('Favorites'))}${viewChip('recent', byLang('Recent', 'Récentes'))}
      <span class="chip-sep" aria-hidden="true"></span>
      ${cat !== undefined ? `<a class="chip" href="/library">${escapeHtml(translate('All'))}</a>` : ''}
      ${(meta?.categories ?? [])
        .map((name) => `<a class="chip${name === cat ? ' active' : ''}" href="/library?cat=${encodeURIComponent(name)}">${escapeHtml(categoryLabel(name))}</a>`)
        .join('')}
    </div>
    <div class="song-table lib-table" role="table">
      <div class="lib-head" role="row"><span></span><span>${escapeHtml(byLang('TITLE', 'TITRE'))}</span><span class="lib-key">${escapeHtml(byLang('KEY', 'TONALITÉ'))}</span>
        <span class="lib-bpm">BPM</span><span class="lib-chords">${escapeHtml(byLang('CHORDS', 'ACCORDS'))}</span><span class="lib-plays">${escapeHtml(byLang('PLAYS', 'LECTURES'))}</span><span></span></div>
      <div class="lib-body"></div>
    </div>
    <p class="empty-note" hidden>${escapeHtml(byLang('No songs here yet.', 'Aucune chanson ici pour le moment.'))}</p>
    <button type="button" class="btn-outline load-more" hidden></button>
  </div>`;

  const $ = (sel) => container.querySelector(sel);
  const table = $('.lib-table');
  const empty = $('.empty-note');
  const pager = pagedRows({
    body: $('.lib-body'),
    more: $('.load-more'),
    pageSize: LIBRARY_PAGE_SIZE,
    rowHtml: libraryRowHtml,
    moreText: (left) => `${translate('Load more')} · ${left} ${translate('more')}`,
    onRow: onSongRow,
  });
  const form = $('.page-search');
  const redraw = () => {
    const n = pager.show(libraryRows(index, { view, search: form.elements.q.value, isFavorite, recents }));
    table.hidden = n === 0;
    empty.hidden = n > 0;
  };
  form.addEventListener('submit', (e) => e.preventDefault());
  form.elements.q.addEventListener('input', redraw);
  container.querySelectorAll('[data-view]').forEach((chip) =>
    chip.addEventListener('click', () => {
      view = chip.dataset.view;
      container.querySelectorAll('[data-view]').forEach((c) => c.classList.toggle('active', c === chip));
      redraw();
    }),
  );
  $('[data-new]').addEventListener('click', () => newPlaylistDialog());
  redraw();
  return container;
}

function mobileRowHtml(song, index) {
  return `<div class="m-lib-row" tabindex="0" data-index="${index}">
    <span class="m-cover44">${songCover(song)}</span>
    <span class="m-cont-body"><span class="m-title">${escapeHtml(song.title)}</span><span class="m-artist">${escapeHtml(song.artist)}</span>
      <span class="m-chips">${chordChips(song, 3)}</span></span>
    <button type="button" class="sc-more" data-act="more" title="More" aria-label="More">${icon('more-horizontal', 16)}</button>
  </div>`;
}

export async function mobileLibraryPage(cat) {
  const [songs] = await Promise.all([loadSongs(), loadPlaylists()]);
  const base = baseList(songs, cat);
  const practiced = practiceSeconds(base, Recents.get());
  const artists = topArtists(base, 6);

  const container = pageFrame('library', { noTopbar: true });
  const figure = (value, label) => `<div class="m-figure"><strong>${escapeHtml(value)}</strong><span>${escapeHtml(label)}</span></div>`;
  container.innerHTML = `<div class="m-library">
    <header class="m-lib-head"><h1>${escapeHtml(translate('My Library'))}</h1><a class="m-icon-link" href="/explore" aria-label="${escapeHtml(translate('Explore'))}">${icon('search', 18)}</a></header>
    <nav class="m-chips-row">
      <a class="chip active" href="/library">${escapeHtml(translate('All'))}</a>
      <a class="chip" href="/library">${escapeHtml(translate('Songs'))}</a>
      <a class="chip" href="/artists">${escapeHtml(translate('Artists'))}</a>
      <a class="chip" href="/playlists">${escapeHtml(translate('Playlists'))}</a>
    </nav>
    <div class="m-figures">
      ${figure(String(base.length), translate('Songs'))}
      ${practiced > 0 ? figure(shortPracticeTime(practiced), byLang('Hours', 'Heures')) : ''}
      ${figure(`${Recents.practiceStreak()}d`, byLang('Streak', 'Série'))}
    </div>
    ${
      artists.length
        ? `<section class="m-section"><div class="m-section-head"><span class="m-label">${escapeHtml(translate('Artists'))}</span><a class="see-all" href="/artists">${escapeHtml(translate('See all →'))}</a></div>
      <div class="m-artists">${artists
        .map(
          (a) => `<a class="m-artist-card" href="${escapeHtml(artistHref(a.name))}"><span class="related-avatar">${coverArt('artist' + a.name)}</span>
          <span class="artist-name">${escapeHtml(a.name)}</span><span class="artist-meta">${escapeHtml(countWords(a.songs.length, 'song', 'songs', 'chanson', 'chansons'))}</span></a>`,
        )
        .join('')}</div></section>`
        : ''
    }
    <section class="m-section"><div class="m-section-head"><span class="m-label">${escapeHtml(translate('All Songs'))} <span class="m-count">${base.length}</span></span></div>
      <div class="m-lib-rows"></div>
      <button type="button" class="btn-outline load-more" hidden></button>
    </section>
  </div>`;

  const pager = pagedRows({
    body: container.querySelector('.m-lib-rows'),
    more: container.querySelector('.load-more'),
    pageSize: MOBILE_LIBRARY_PAGE_SIZE,
    rowHtml: mobileRowHtml,
    moreText: (left) => `${translate('Load more')} · ${left}`,
    onRow: onSongRow,
  });
  pager.show(newestFirst(base));
  return container;
}
