// The search page for a submitted text, wide and narrow: catalogue matches with their
// artists, and for a pasted link the song it names, an import offer or a request offer.
import { isAdmin } from '../frame/api.js';
import { byLang, countWords, isSingular, translate } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { avatar, escapeHtml, fromHtml, songCover } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { runImport, videoSearchCard } from '../intake/video-search.js';
import { drawInBatches } from './batches.js';
import { artistCounts, isLink, songOfVideo, videoIdOf } from './search-match.js';
import { isProgression, searchSongs } from './search-music.js';
import { attachSearchSuggest } from './search-suggest.js';
import { windowedList } from '../frame/windowed.js';
import { chordChips, loadPlaylists, openSong, openSongsOnClick, roundedBpm, songGrid } from './song-forms.js';
import './search.css';
import { navigate } from '../frame/navigation.js';

const FILTERS = [
  ['all', 'All'],
  ['songs', 'Songs'],
  ['artists', 'Artists'],
];
const NARROW_ARTISTS = 6;
// Beside the songs the wide page shows the first artists only; "Artists" lists them all.
const WIDE_ARTISTS = 12;

const artistHref = (name) => '/artist/' + encodeURIComponent(name);
const resultsWord = (n) => translate(isSingular(n) ? 'result' : 'results');

// The offer a link gets when no catalogue song comes from it. `wide` picks the longer texts.
function linkCard(videoId, wide) {
  const t = (w, n) => (wide ? w : n);
  if (isAdmin() && videoId) {
    const card = fromHtml(`<div class="card link-card">
      <h3>${escapeHtml(t(byLang('Import this YouTube video', 'Importer cette vidéo YouTube'), byLang('Import this video', 'Importer cette vidéo')))}</h3>
      <p>${escapeHtml(t(
        byLang('Click Import — the song is added to your library at once; then extract its chords on its page while the video plays.', 'Cliquez sur Importer — la chanson rejoint aussitôt votre bibliothèque ; extrayez ensuite ses accords sur sa page pendant que la vidéo joue.'),
        byLang('Chords are extracted on its page while the video plays.', 'Les accords s’extraient sur sa page pendant la lecture de la vidéo.'),
      ))}</p>
      <button type="button" class="pill-cta link-import">${icon('youtube', 16)}<span>${escapeHtml(t(
        byLang('Import & extract chords', 'Importer & extraire les accords'),
        byLang('Import', 'Importer'),
      ))}</span></button>
    </div>`);
    const button = card.querySelector('.link-import');
    button.addEventListener('click', () =>
      runImport(button, videoId, {
        busyLabel: t(byLang('Extracting chords…', 'Extraction en cours…'), byLang('Extracting…', 'Extraction…')),
        toastOnSuccess: wide,
      }),
    );
    return card;
  }
  if (isAdmin()) {
    return fromHtml(`<div class="card link-card">
      <h3>${escapeHtml(t(byLang('Spotify links are not supported', 'Lien Spotify non supporté'), byLang('Not a YouTube link', 'Lien non YouTube')))}</h3>
      <p>${escapeHtml(t(
        byLang('Only YouTube URLs can be auto-imported. Upload an MP3/WAV for Spotify/Deezer.', 'Seules les URLs YouTube peuvent être importées automatiquement. Téléversez un fichier MP3/WAV pour Spotify/Deezer.'),
        byLang('Upload an audio file instead.', 'Téléversez plutôt un fichier audio.'),
      ))}</p>
      <a class="btn-outline" href="/upload">${icon('upload', 15)}<span>${escapeHtml(t(
        byLang('Upload an audio file', 'Téléverser un fichier audio'),
        byLang('Upload', 'Téléverser'),
      ))}</span></a>
    </div>`);
  }
  return fromHtml(`<div class="card link-card">
    <h3>${escapeHtml(byLang('Request this worship song', 'Demander ce chant'))}</h3>
    <p>${escapeHtml(t(
      byLang('Only the Selvaro team adds songs. Send a request and we will prepare the piano chords.', 'Seule l’équipe Selvaro ajoute les chants. Envoyez une demande et nous préparerons les accords de piano.'),
      byLang('Our team will prepare and verify the piano chords.', 'Notre équipe préparera et vérifiera les accords de piano.'),
    ))}</p>
    <a class="btn-outline" href="/requests">${icon('mail', 15)}<span>${escapeHtml(t(
      byLang('Request this song', 'Demander cette chanson'),
      byLang('Request song', 'Demander'),
    ))}</span></a>
  </div>`);
}

// A run of chords can be looked for as written or transposed to any key; the choice lives in
// the address, so going back and forth keeps it.
function anyKeyToggle(query, anyKey) {
  if (!isProgression(query)) return '';
  const href = '/search/' + encodeURIComponent(query) + (anyKey ? '' : '?any=1');
  return `<a class="chip any-key${anyKey ? ' active' : ''}" href="${escapeHtml(href)}" role="switch" aria-checked="${anyKey}">${icon(
    anyKey ? 'check' : 'music', 14,
  )}<span>${escapeHtml(byLang('In any key', 'Dans toutes les tonalités'))}</span></a>`;
}

// A link naming a catalogue song opens it instead of a page; answers true when it did.
function openLinkedSong(songs, videoId) {
  const song = songOfVideo(songs, videoId);
  if (!song) return false;
  openSong(song);
  return true;
}

export async function searchPage(text = '', anyKey = false) {
  const [songs] = await Promise.all([loadSongs(), loadPlaylists()]);
  const list = Array.isArray(songs) ? songs : [];
  const query = String(text).trim();
  const link = isLink(query, { wide: true });
  const videoId = link ? videoIdOf(query) : null;
  if (link && openLinkedSong(list, videoId)) return null;
  const matches = link ? [] : searchSongs(list, query, { anyKey });
  const artists = artistCounts(matches);

  const container = pageFrame('search', {
    topbar: { breadcrumb: { parent: translate('Library'), href: '/library', current: translate('Search') } },
  });
  container.innerHTML = `<div class="search-page">
    <div class="search-filters">
      <div class="search-chips">${FILTERS.map(([key, label]) => `<button type="button" class="chip" data-filter="${key}">${escapeHtml(translate(label))}</button>`).join('')}</div>
      ${anyKeyToggle(query, anyKey)}
      <span class="search-count">${matches.length} ${escapeHtml(resultsWord(matches.length))} ${escapeHtml(translate('for'))} “${escapeHtml(query)}”</span>
    </div>
    <div class="search-results"></div>
  </div>`;
  const results = container.querySelector('.search-results');

  if (link) {
    container.querySelector('.search-chips').setAttribute('aria-disabled', 'true');
    container.querySelector('[data-filter="all"]').classList.add('active');
    results.appendChild(linkCard(videoId, true));
    return container;
  }

  // Made once: switching filters shows it again without searching the platform again.
  const videoCard = query ? videoSearchCard(query) : null;
  const artistChip = ({ name, count }) => `<a class="chip artist-chip" href="${escapeHtml(artistHref(name))}">${avatar(name, 22)}<span>${escapeHtml(name)}</span>
      <span class="artist-chip-count">${escapeHtml(countWords(count, 'song', 'songs', 'chanson', 'chansons'))}</span></a>`;

  const draw = (filter) => {
    container.querySelectorAll('[data-filter]').forEach((b) => {
      b.classList.toggle('active', b.dataset.filter === filter);
      b.setAttribute('aria-pressed', String(b.dataset.filter === filter));
    });
    results.replaceChildren();
    if (filter !== 'songs' && artists.length) {
      const section = fromHtml(`<section class="search-section"><h2>${escapeHtml(translate('Artists'))}</h2><div class="artist-chips"></div></section>`);
      const chips = section.querySelector('.artist-chips');
      if (filter === 'artists' || artists.length <= WIDE_ARTISTS) {
        // Hundreds of chips of every width: drawn a batch at a time as the end comes near.
        drawInBatches(chips, artists, artistChip);
      } else {
        chips.innerHTML = artists.slice(0, WIDE_ARTISTS).map(artistChip).join('') +
          `<button type="button" class="chip artist-more">${escapeHtml(byLang(`All ${artists.length} artists`, `Les ${artists.length} artistes`))}${icon('arrow-right', 14)}</button>`;
        chips.querySelector('.artist-more').addEventListener('click', () => draw('artists'));
      }
      results.appendChild(section);
    }
    if (filter === 'artists') return;
    const section = fromHtml(`<section class="search-section"><h2>${escapeHtml(translate('In your library'))}
      <span class="search-sub">${matches.length} ${escapeHtml(resultsWord(matches.length))}</span></h2></section>`);
    section.appendChild(matches.length ? songGrid(matches) : fromHtml(`<p class="empty-note">${escapeHtml(translate('No matches in your library.'))}</p>`));
    results.appendChild(section);
    if (videoCard) results.appendChild(videoCard);
  };
  container.querySelectorAll('[data-filter]').forEach((b) => b.addEventListener('click', () => draw(b.dataset.filter)));
  draw('all');
  return container;
}

function narrowRow(song) {
  return `<div class="m-search-row" data-open-song="${escapeHtml(song.id)}" tabindex="0">
    <span class="m-cover42">${songCover(song)}</span>
    <span class="m-cont-body"><span class="m-title">${escapeHtml(song.title)}</span><span class="m-artist">${escapeHtml(song.artist)}</span>
      <span class="m-chips">${chordChips(song, 3)}</span></span>
    <span class="m-bpm">${roundedBpm(song)} bpm</span>
  </div>`;
}

export async function mobileSearchPage(text = '', anyKey = false) {
  const [songs] = await Promise.all([loadSongs(), loadPlaylists()]);
  const list = Array.isArray(songs) ? songs : [];
  const query = String(text).trim();
  const link = isLink(query);
  const videoId = link ? videoIdOf(query) : null;
  if (link && openLinkedSong(list, videoId)) return null;
  const matches = link ? [] : searchSongs(list, query, { withCategory: true, anyKey });
  const artists = artistCounts(matches).slice(0, NARROW_ARTISTS);
  const songsWord = (n) => ' ' + countWords(n, 'song', 'songs', 'chanson', 'chansons').replace(/^\S+ /, '');

  const container = pageFrame('explore', { noTopbar: true });
  container.innerHTML = `<div class="m-search-page">
    <header class="m-search-head">
      <a class="m-back" href="/explore" aria-label="${escapeHtml(translate('Back'))}">${icon('chevron-left', 20)}</a>
      <form class="m-search" role="search">${icon('search', 16)}
        <input type="search" name="q" autocomplete="off" value="${escapeHtml(query)}" aria-label="${escapeHtml(translate('Search'))}">
      </form>
      <a class="m-clear" href="/explore" aria-label="${escapeHtml(byLang('Clear', 'Effacer'))}">${icon('x', 18)}</a>
    </header>
    ${anyKeyToggle(query, anyKey)}
    <div class="m-chips-row"><span class="chip active">${escapeHtml(translate('All'))}</span><span class="chip">${escapeHtml(translate('Songs'))}</span><span class="chip">${escapeHtml(translate('Artists'))}</span></div>
    <div class="m-search-results"></div>
  </div>`;
  const form = container.querySelector('.m-search');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const next = form.elements.q.value.trim();
    if (next) navigate('/search/' + encodeURIComponent(next));
  });
  attachSearchSuggest(form);
  const results = container.querySelector('.m-search-results');

  if (link) {
    results.appendChild(linkCard(videoId, false));
    return container;
  }
  results.innerHTML = `${
    artists.length
      ? `<div class="m-label">${escapeHtml(translate('Artists').toUpperCase())}</div>
    <div class="artist-chips">${artists
      .map(({ name, count }) => `<a class="chip artist-chip" href="${escapeHtml(artistHref(name))}">${avatar(name, 22)}<span>${escapeHtml(name)}</span>
      <span class="artist-chip-count">${count}${songsWord(count)}</span></a>`)
      .join('')}</div>`
      : ''
  }
    <div class="m-label">${escapeHtml(byLang('RESULTS', 'RÉSULTATS'))} <span class="search-sub">${matches.length}${songsWord(matches.length)}</span></div>
    ${matches.length ? '<div class="m-search-list"></div>' : `<p class="empty-note">${escapeHtml(byLang('No matches.', 'Aucun résultat.'))}</p>`}`;
  const rows = results.querySelector('.m-search-list');
  if (rows) windowedList(rows, matches, narrowRow);
  openSongsOnClick(results);
  if (query) results.appendChild(videoSearchCard(query));
  return container;
}
