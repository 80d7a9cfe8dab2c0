// The artists index with its live filter, and one artist's page: banner, popular songs,
// all songs and related artists.
import { byLang, categoryLabel, countText, countWords, translate } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { coverArt, escapeHtml, formatCount } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { windowedList } from '../frame/windowed.js';
import { artistsByName, mostPlayed, relatedArtists } from './derive.js';
import {
  isFavorite,
  loadPlaylists,
  openSong,
  redrawPage,
  songGrid,
  songMenu,
  songTable,
  toggleFavorite,
} from './song-forms.js';
import { navigate } from '../frame/navigation.js';

export function artistHref(name) {
  return '/artist/' + encodeURIComponent(name);
}

function songCountText(n) {
  return countWords(n, 'song', 'songs', 'chanson', 'chansons');
}

const libraryCrumb = (current) => ({ breadcrumb: { parent: translate('Library'), href: '/library', current } });

function artistCardHtml(a) {
  return `<a class="artist-card" href="${escapeHtml(artistHref(a.name))}">
    <span class="artist-avatar">${coverArt('artist' + a.name)}</span>
    <span class="artist-name">${escapeHtml(a.name)}</span>
    <span class="artist-meta">${songCountText(a.songs.length)} · ${escapeHtml(countText(a.plays, formatCount(a.plays), 'play', 'plays', 'lecture', 'lectures'))}</span>
    <span class="artist-pill">${escapeHtml(byLang('View songs', 'Voir les chansons'))}</span></a>`;
}

export async function artistsPage() {
  const songs = await loadSongs();
  const artists = artistsByName(Array.isArray(songs) ? songs : []);
  const lower = artists.map((a) => a.name.toLowerCase());
  const container = pageFrame('artists', { topbar: libraryCrumb(translate('Artists')) });
  const search = byLang('Search artists ...', 'Chercher des artistes…');
  container.innerHTML = `<div class="artists-page">
    <header class="page-head"><h1>${escapeHtml(byLang('Artists', 'Artistes'))}</h1>
      <p class="page-sub">${artists.length} ${escapeHtml(byLang('artists in the catalog', 'artistes au catalogue'))}</p></header>
    <form class="page-search" role="search">${icon('search', 16)}
      <input type="search" name="q" autocomplete="off" placeholder="${escapeHtml(search)}" aria-label="${escapeHtml(search)}"></form>
    <div class="artist-grid"></div>
    <p class="empty-note" hidden>${escapeHtml(byLang('No artists match.', 'Aucun artiste trouvé.'))}</p>
  </div>`;

  const grid = container.querySelector('.artist-grid');
  const empty = container.querySelector('.empty-note');
  const form = container.querySelector('.page-search');
  const show = () => {
    const needle = form.elements.q.value.trim().toLowerCase();
    const shown = needle ? artists.filter((_, i) => lower[i].includes(needle)) : artists;
    windowedList(grid, shown, artistCardHtml);
    empty.hidden = shown.length > 0;
  };
  form.addEventListener('submit', (e) => e.preventDefault());
  form.elements.q.addEventListener('input', show);
  show();
  return container;
}

export async function artistPage(name) {
  const [songs] = await Promise.all([loadSongs(), loadPlaylists()]);
  const list = Array.isArray(songs) ? songs : [];
  const own = list.filter((s) => s.artist === name);
  if (!own.length) return navigate('/artists');

  const first = own[0];
  const totalPlays = own.reduce((sum, s) => sum + (Number(s.plays) || 0), 0);
  const related = relatedArtists(list, name, first.category);
  const fav = isFavorite(first.id);
  const line = [
    first.category ? escapeHtml(categoryLabel(first.category)) : null,
    `${escapeHtml(countWords(own.length, 'song on', 'songs on', 'chanson sur', 'chansons sur'))} Selvaro`,
    escapeHtml(countText(totalPlays, formatCount(totalPlays), 'play', 'plays', 'lecture', 'lectures')),
  ]
    .filter(Boolean)
    .join(' · ');

  const container = pageFrame('artists', { topbar: libraryCrumb(name) });
  container.innerHTML = `<div class="artist-page">
    <section class="artist-banner">
      <div class="artist-banner-art">${coverArt('artisthero' + name, true)}</div>
      <div class="artist-banner-shade"></div>
      <div class="artist-banner-body">
        <span class="artist-banner-avatar">${coverArt('artist' + name)}</span>
        <div class="artist-banner-text">
          <span class="artist-label">${escapeHtml(byLang('ARTIST', 'ARTISTE'))}</span>
          <h1 class="artist-title">${escapeHtml(name)}</h1>
          <p class="artist-line">${line}</p>
          <div class="artist-actions">
            <button type="button" class="pill-cta" data-artist="play">${icon('play', 16)}${escapeHtml(byLang('Play All', 'Tout jouer'))}</button>
            <button type="button" class="round-btn${fav ? ' faved' : ''}" data-artist="fav" title="Favorite" aria-label="Favorite">${icon(fav ? 'heart-fill' : 'heart', 18)}</button>
            <button type="button" class="round-btn" data-artist="more" title="More" aria-label="More">${icon('more-horizontal', 18)}</button>
          </div>
        </div>
      </div>
    </section>
    <section class="page-section"><h2 class="page-section-title">${escapeHtml(byLang('Popular', 'Populaires'))}</h2><div data-slot="popular"></div></section>
    <section class="page-section"><h2 class="page-section-title">${escapeHtml(translate('Songs'))}</h2><div data-slot="songs"></div></section>
    ${
      related.length
        ? `<section class="page-section"><h2 class="page-section-title">${escapeHtml(byLang('Related Artists', 'Artistes similaires'))}</h2>
      <div class="related-row">${related
        .map(
          (a) => `<a class="related-artist" href="${escapeHtml(artistHref(a.name))}">
          <span class="related-avatar">${coverArt('artist' + a.name)}</span>
          <span class="artist-name">${escapeHtml(a.name)}</span><span class="artist-meta">${escapeHtml(songCountText(a.songs.length))}</span></a>`,
        )
        .join('')}</div></section>`
        : ''
    }
  </div>`;

  container.querySelector('[data-slot="popular"]').replaceWith(songTable(mostPlayed(own)));
  container.querySelector('[data-slot="songs"]').replaceWith(songGrid(own));
  container.querySelector('[data-artist="play"]').addEventListener('click', () => openSong(first));
  container.querySelector('[data-artist="fav"]').addEventListener('click', () => toggleFavorite(first, () => redrawPage()));
  const more = container.querySelector('[data-artist="more"]');
  more.addEventListener('click', (e) => {
    e.stopPropagation();
    songMenu(more, first);
  });
  return container;
}
