// The explore page: a search box, the categories with their song counts, this week's trends
// and three curated collections, all computed from the catalogue in memory.
import { loadMeta } from '../frame/api.js';
import { byLang, categoryLabel, countWords, translate } from '../frame/lang.js';
import { pageFrame, searchShortcutLabel } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { coverArt, escapeHtml, formatCount, songCover, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { categoryIcon, countByCategory, curatedCollections, trending as trendingSongs } from './derive.js';
import { chordChips, heartButton, loadPlaylists, openSong, openSongsOnClick, redrawPage, toggleFavorite } from './song-forms.js';
import { navigate } from '../frame/navigation.js';

export function searchForm(placeholder, hint = '') {
  return `<form class="explore-search" role="search">${icon('search', 18)}
    <input type="search" name="q" autocomplete="off" placeholder="${escapeHtml(placeholder)}" aria-label="${escapeHtml(placeholder)}">
    ${hint ? `<kbd class="kbd-hint">${escapeHtml(hint)}</kbd>` : ''}</form>`;
}

export function wireSearchForm(form) {
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = form.elements.q.value.trim();
    if (text) navigate('/search/' + encodeURIComponent(text));
  });
  return form;
}

function sectionHead(title, href) {
  return `<div class="section-head"><div><h2>${escapeHtml(title)}</h2></div>${
    href ? `<a class="see-all" href="${href}">${escapeHtml(translate('See all'))}${icon('arrow-right', 14)}</a>` : ''
  }</div>`;
}

export async function explorePage() {
  const [songs, , meta] = await Promise.all([loadSongs(), loadPlaylists(), loadMeta()]);
  const list = Array.isArray(songs) ? songs : [];
  const counts = countByCategory(list);
  const trending = trendingSongs(list, 6);
  const collections = curatedCollections(list);
  const songsText = (n) => countWords(n, 'song', 'songs', 'chanson', 'chansons');

  const container = pageFrame('explore', {
    topbar: { breadcrumb: { parent: translate('Library'), href: '/library', current: translate('Explore') } },
  });
  container.innerHTML = `<div class="explore-page">
    <section class="explore-hero">
      <h1>${escapeHtml(byLang('Discover your next song', 'Découvrez votre prochaine chanson'))}</h1>
      <p>${escapeHtml(byLang('Search the catalog or browse by category, key, or chord', 'Cherchez parmi le catalogue ou explorez par catégorie, tonalité ou accord'))}</p>
      ${searchForm(byLang('Try "Way Maker", "D min", or "Am F C G"..', 'Essayez "Way Maker", "D min"...'), searchShortcutLabel().replace(' ', ''))}
    </section>
    <section class="explore-section">
      ${sectionHead(byLang('Browse by Category', 'Explorer par catégorie'), '/library')}
      <div class="category-grid">${(meta?.categories ?? [])
        .map(
          (name) => `<a class="category-card" href="/library?cat=${encodeURIComponent(name)}">
          <span class="category-icon">${icon(categoryIcon(name), 20)}</span>
          <span class="category-name">${escapeHtml(categoryLabel(name))}</span>
          <span class="category-count">${escapeHtml(songsText(counts.get(name) ?? 0))}</span></a>`,
        )
        .join('')}</div>
    </section>
    ${trending.length ? `<section class="explore-section">
      ${sectionHead(translate('Trending This Week'), '/history')}
      <div class="song-table trend-table" role="table">
        <div class="tr-head" role="row"><span>#</span><span></span><span>${escapeHtml(translate('Title'))}</span>
          <span class="tr-chords">${escapeHtml(translate('Chords'))}</span><span class="tr-plays">${escapeHtml(byLang('Plays', 'Lectures'))}</span><span></span></div>
        ${trending
          .map(
            (song, i) => `<div class="tr-row" role="row" data-open-song="${escapeHtml(song.id)}" data-index="${i}" tabindex="0">
            <span class="st-rank">${i + 1}</span><span class="st-cover">${songCover(song)}</span>
            <span class="st-title"><span class="st-name">${escapeHtml(song.title)}</span><span class="st-artist">${escapeHtml(song.artist)}</span></span>
            <span class="tr-chords st-chords">${chordChips(song, 4)}</span>
            <span class="tr-plays">${escapeHtml(formatCount(song.plays))}</span>
            <span class="st-actions">${heartButton(song)}<span class="tr-playmark">${icon('play', 14)}</span></span>
          </div>`,
          )
          .join('')}
      </div>
    </section>` : ''}
    <section class="explore-section">
      ${sectionHead(byLang('Curated for You', 'Sélectionné pour vous'))}
      <div class="collection-grid">${collections
        .map(
          (c, i) => `<button type="button" class="collection-card" data-collection="${i}">
          <span class="collection-cover">${coverArt('curated' + c.title[0], true)}<span class="collection-play">${icon('play', 18)}</span></span>
          <span class="collection-title">${escapeHtml(categoryLabel(byLang(...c.title)))}</span>
          <span class="collection-sub">${escapeHtml(byLang(...c.subtitle))} · ${escapeHtml(songsText(c.songs.length))}</span>
        </button>`,
        )
        .join('')}</div>
    </section>
  </div>`;

  wireSearchForm(container.querySelector('.explore-search'));
  container.querySelectorAll('.tr-row [data-act="fav"]').forEach((button) => {
    const song = trending[Number(button.closest('.tr-row').dataset.index)];
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      toggleFavorite(song, () => redrawPage());
    });
  });
  container.querySelectorAll('[data-collection]').forEach((card) =>
    card.addEventListener('click', () => {
      const first = collections[Number(card.dataset.collection)].songs[0];
      if (first) openSong(first);
      else toast(byLang('No songs in this collection yet.', 'Pas encore de chansons dans cette sélection.'));
    }),
  );
  openSongsOnClick(container);
  return container;
}
