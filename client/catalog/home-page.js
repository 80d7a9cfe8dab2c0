// The home page: a wide layout with the featured song, figures and the catalogue's most
// played songs, and a narrow layout for phones with search, recommendations and trends.
import { AppState } from '../frame/api.js';
import { byLang, greeting, languageSwitch, translate } from '../frame/lang.js';
import { pageFrame, suggestOnFirstUse } from '../frame/page-frame.js';
import { loadSongs, pendingRefresh } from '../frame/songs.js';
import { Recents } from '../frame/stores.js';
import { avatar, escapeHtml, isMobile, songCover } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { Chords } from '../theory/chords.js';
import { catalogChords, continueCards, countArtists, mostPlayed, trending } from './derive.js';
import { isFavorite, loadPlaylists, openSong, openSongsOnClick, redrawPage, roundedBpm, toggleFavorite } from './song-forms.js';
import { navigate } from '../frame/navigation.js';

export const HERO_PICTURE = '/media-v8/worship-stage-keyboardist.webp';
const FALLBACK_CHIPS = ['C', 'G', 'Am', 'F'];

function firstName(user, fallback) {
  const word = String(user?.name ?? '').trim().split(/\s+/)[0];
  return word || fallback;
}

function chips(symbols, className = 'chord-chip') {
  return symbols.map((c) => `<span class="${className}">${escapeHtml(Chords.chordLabel(c))}</span>`).join('');
}

const openAttr = (song) => `data-open-song="${escapeHtml(song.id)}" tabindex="0"`;

function heroSection(featured, continued) {
  const song = featured;
  const own = Chords.songChords(song).slice(0, 5);
  const fav = isFavorite(song.id);
  return `<section class="home-hero">
    <div class="home-hero-text">
      <p class="home-label">${escapeHtml(translate(continued ? 'CONTINUE PRACTICING' : 'FEATURED WORSHIP SONG'))}</p>
      <h2 class="home-hero-title">${escapeHtml(song.title)}</h2>
      <p class="home-hero-line">${escapeHtml(song.artist)} · ${escapeHtml(translate('Key'))} ${escapeHtml(Chords.keyLabel(song.key))} · ${roundedBpm(song)} BPM · Piano</p>
      <div class="home-hero-chips">${chips(own.length ? own : FALLBACK_CHIPS)}</div>
      <div class="home-hero-actions">
        <button type="button" class="pill-cta" data-hero="open">${icon('play', 16)}${escapeHtml(translate('Open piano player'))}</button>
        <button type="button" class="btn-outline${fav ? ' faved' : ''}" data-hero="fav">${icon(fav ? 'heart-fill' : 'heart', 16)}${escapeHtml(translate(fav ? 'Saved' : 'Save song'))}</button>
      </div>
    </div>
    <div class="home-hero-picture"><img src="${HERO_PICTURE}" alt="${escapeHtml(translate('Worship keyboardist playing piano'))}"></div>
  </section>`;
}

function continueSection(cards) {
  return `<section class="home-section">
    <div class="home-section-head"><h2>${escapeHtml(translate('CONTINUE AT THE KEYS'))}</h2><a class="see-all" href="/history">${escapeHtml(translate('VIEW PRACTICE HISTORY'))}</a></div>
    <div class="home-continue">${cards
      .map(
        ({ song, percent }) => `<div class="home-cont-card" ${openAttr(song)}>
        <div class="home-cont-cover">${songCover(song)}</div>
        <div class="home-cont-body"><div class="home-cont-title">${escapeHtml(song.title)}</div>
          <div class="home-cont-meta">${escapeHtml(song.artist)} · ${escapeHtml(translate('Key'))} ${escapeHtml(Chords.keyLabel(song.key))}</div>
          <div class="progress"><span style="width:${Math.min(100, Math.max(0, percent))}%"></span></div>
          <div class="home-cont-pct">${percent}%</div></div>
      </div>`,
      )
      .join('')}</div>
  </section>`;
}

function catalogSection(songs) {
  return `<section class="home-section">
    <div class="home-section-head"><h2>${escapeHtml(translate('WORSHIP CATALOG'))}</h2><a class="see-all" href="/library">${escapeHtml(byLang(`BROWSE ALL ${songs.length} SONGS`, `PARCOURIR LE CATALOGUE (${songs.length})`))}</a></div>
    <div class="home-catalog">${mostPlayed(songs, 5)
      .map(
        (song) => `<div class="home-cat-card" ${openAttr(song)}>
        <div class="home-cat-cover">${songCover(song)}</div>
        <div class="home-cat-title">${escapeHtml(song.title)}</div>
        <div class="home-cat-artist">${escapeHtml(song.artist)}</div>
        <div class="home-cat-meta"><span>${escapeHtml(Chords.keyLabel(song.key))}</span><span>${roundedBpm(song)} BPM · PIANO</span></div>
      </div>`,
      )
      .join('')}</div>
  </section>`;
}

// Home is the first page most starts draw, so it waits for nothing the cached catalogue and
// user cannot give: the playlists (only song menus use them) come in behind it, and when the
// catalogue's background refresh brings a new list, home is drawn again in place.
async function homeSongs() {
  loadPlaylists();
  const songs = await loadSongs();
  return Array.isArray(songs) ? songs : [];
}

function redrawWhenRefreshed(container, list, draw) {
  pendingRefresh()?.then((fresh) => {
    if (fresh === list || !container.isConnected || location.pathname !== '/') return;
    const y = window.scrollY;
    Promise.resolve(draw()).then(() => window.scrollTo(0, y), () => {});
  });
}

export async function homePage() {
  if (isMobile()) return mobileHomePage();
  const list = await homeSongs();
  const recents = Recents.get();
  const continued = Recents.continueList(list, recents);
  const featured = continued[0]?.song ?? mostPlayed(list, 1)[0] ?? null;

  const container = pageFrame('home', {
    topbar: { title: translate('Worship Piano'), breadcrumb: { parent: 'Selvaro', href: '/', current: translate('Home') } },
  });
  // Every figure is this instance's or this listener's own: the streak is the run of days up to
  // today with practice on this machine, 0 before any.
  const streak = Recents.practiceStreak(recents);
  const figures = [
    ['♫', list.length, translate('Worship songs')],
    ['♬', countArtists(list), translate('Worship artists')],
    ['♯', catalogChords(list).size, translate('Piano chord shapes')],
    ['✦', streak, translate(streak === 1 ? 'Day practice streak' : 'Days practice streak')],
  ];
  container.innerHTML = `<div class="home-page">
    <section class="home-intro">
      <p class="home-kicker">${escapeHtml(`${greeting()}, ${firstName(AppState.user, translate('keyboardist'))} · ${translate('Worship piano')}`)}</p>
      <h1 class="home-title">${escapeHtml(translate('FIND THE CHORD.'))}<br><em>${escapeHtml(translate('LEAD THE SONG.'))}</em></h1>
      <p class="home-text">${escapeHtml(translate('Selvaro gives worship and gospel keyboardists a trusted catalog of piano chords, keys and timed progressions—prepared by our team, ready when rehearsal starts.'))}</p>
      <div class="home-pills">
        <a class="pill-cta" href="/explore">${icon('search', 16)}${escapeHtml(translate('Search worship songs'))}</a>
        <a class="btn-outline" href="/chords">${icon('piano', 16)}${escapeHtml(translate('Piano chord library'))}</a>
      </div>
    </section>
    ${featured ? heroSection(featured, continued.length > 0) : ''}
    <section class="home-figures">${figures
      .map(([sign, n, label]) => `<div class="home-figure"><span class="home-figure-sign">${sign}</span><strong>${n}</strong><span>${escapeHtml(label)}</span></div>`)
      .join('')}</section>
    ${continued.length ? continueSection(continueCards(list, continued)) : ''}
    ${list.length ? catalogSection(list) : ''}
    <section class="home-closing">
      <h2>${escapeHtml(translate('CURATED FOR WORSHIP KEYBOARDISTS.'))}</h2>
      <p>${escapeHtml(translate('Only Selvaro administrators add and verify songs. Members search, save, transpose, loop and practice—no user uploads.'))}</p>
    </section>
  </div>`;

  openSongsOnClick(container);
  // Without the picture the hero keeps its dark panel rather than a broken-image mark.
  const picture = container.querySelector('.home-hero-picture img');
  picture?.addEventListener('error', () => {
    picture.hidden = true;
  });
  if (featured) {
    container.querySelector('[data-hero="open"]').addEventListener('click', () => openSong(featured));
    container.querySelector('[data-hero="fav"]').addEventListener('click', () => toggleFavorite(featured, () => redrawPage()));
  }
  redrawWhenRefreshed(container, list, homePage);
  return container;
}

export async function mobileHomePage() {
  const list = await homeSongs();
  const trend = trending(list, 5);
  const continued = Recents.continueList(list);
  const user = AppState.user;

  const container = pageFrame('home', { noTopbar: true });
  container.innerHTML = `<div class="m-home">
    <header class="m-head">
      <div class="m-hello"><span class="m-greet">${escapeHtml(greeting())}</span><strong class="m-name">${escapeHtml(firstName(user, 'Selvaro'))}</strong></div>
      <span class="m-lang"></span>
      <button type="button" class="m-bell" aria-label="${escapeHtml(translate('Notifications'))}">${icon('bell', 18)}</button>
      <a class="m-avatar" href="/profile">${avatar(user ? user.name : '?', 34)}</a>
    </header>
    <form class="m-search" role="search">${icon('search', 16)}
      <input type="search" name="q" autocomplete="off" placeholder="${escapeHtml(byLang('Songs, artists, chords...', 'Chansons, artistes, accords...'))}">
    </form>
    ${
      continued.length
        ? `<section class="m-section"><div class="m-label">${escapeHtml(translate('Continue Where You Left Off'))}</div>
      ${continued
        .slice(0, 3)
        .map((e) => {
          const first = Chords.songChords(e.song)[0];
          const pct = Math.min(100, Math.max(0, (Number(e.progress) || 0) * 100));
          return `<div class="m-cont" ${openAttr(e.song)}>
            <span class="m-cover42">${songCover(e.song)}</span>
            <span class="m-cont-body"><span class="m-title">${escapeHtml(e.song.title)}${first ? ` <span class="chord-chip">${escapeHtml(Chords.chordLabel(first))}</span>` : ''}</span>
              <span class="m-artist">${escapeHtml(e.song.artist)}</span>
              <span class="progress"><span style="width:${pct}%"></span></span></span>
            <span class="m-playmark">${icon('play', 14)}</span>
          </div>`;
        })
        .join('')}</section>`
        : ''
    }
    <section class="m-section">
      <div class="m-section-head"><span class="m-label">${escapeHtml(byLang('RECOMMENDED', 'RECOMMANDÉ'))}</span><a class="see-all" href="/library">${escapeHtml(translate('See all →'))}</a></div>
      <div class="m-recs">${list
        .slice(0, 8)
        .map(
          (song) => `<div class="m-rec" ${openAttr(song)}>
          <span class="m-rec-cover">${songCover(song)}<span class="m-diff">${escapeHtml(translate(Chords.difficultyShort(Chords.songDifficulty(song))))}</span></span>
          <span class="m-title">${escapeHtml(song.title)}</span><span class="m-artist">${escapeHtml(song.artist)}</span>
          <span class="m-chips">${chips(Chords.songChords(song).slice(0, 3))}</span>
        </div>`,
        )
        .join('')}</div>
    </section>
    ${trend.length ? `<section class="m-section">
      <div class="m-section-head"><span class="m-label">${escapeHtml(translate('Trending This Week'))}</span><a class="see-all" href="/history">${escapeHtml(translate('See all →'))}</a></div>
      ${trend
        .map(
          (song, i) => `<div class="m-trend" ${openAttr(song)}>
          <span class="m-rank">${i + 1}</span><span class="m-cover38">${songCover(song)}</span>
          <span class="m-cont-body"><span class="m-title">${escapeHtml(song.title)}</span><span class="m-artist">${escapeHtml(song.artist)}</span></span>
          <span class="m-bpm">${roundedBpm(song)} bpm</span>
        </div>`,
        )
        .join('')}
    </section>` : ''}
  </div>`;

  container.querySelector('.m-lang').replaceWith(languageSwitch());
  container.querySelector('.m-bell').addEventListener('click', () => navigate(AppState.user ? '/profile' : '/login'));
  const form = container.querySelector('.m-search');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = form.elements.q.value.trim();
    if (text) navigate('/search/' + encodeURIComponent(text));
  });
  suggestOnFirstUse(form);
  openSongsOnClick(container);
  redrawWhenRefreshed(container, list, mobileHomePage);
  return container;
}
