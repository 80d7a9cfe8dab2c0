// Values the catalogue pages compute from the whole list of songs. Plain functions of their
// arguments (songs, recents, favourites), so every rule can be checked without a page.
import { Chords } from '../theory/chords.js';

// Plain code-unit order, the same on every machine and in every language.
export function byCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

const plays = (song) => Number(song?.plays) || 0;

// Values kept per catalogue list: a fetch brings a new list rather than changing the old one,
// so a redraw of the same list (a favourite, a language switch) reuses them. The length is
// part of the key in case a page adds a song to the list in place.
function perList(compute) {
  const cache = new WeakMap();
  return (songs) => {
    const found = cache.get(songs);
    if (found && found.length === songs.length) return found.value;
    const value = compute(songs);
    cache.set(songs, { length: songs.length, value });
    return value;
  };
}
const seconds = (v) => Number(v) || 0;

// Most played first; equal counts keep catalogue order (Array.prototype.sort is stable).
export function mostPlayed(songs, limit = Infinity) {
  return [...songs].sort((a, b) => plays(b) - plays(a)).slice(0, limit);
}

// The songs people have played, most played first: a list of unplayed songs is no trend.
export function trending(songs, limit = Infinity) {
  return mostPlayed(songs.filter((s) => plays(s) > 0), limit);
}

export function newestFirst(songs) {
  return [...songs].sort((a, b) => seconds(b.createdAt) - seconds(a.createdAt));
}

export const catalogChords = perList((songs) => {
  const all = new Set();
  for (const song of songs) for (const c of Chords.distinctChords(song)) all.add(c);
  return all;
});

// Songs grouped by their exact artist text, groups in order of first appearance.
export function groupArtists(songs) {
  const groups = new Map();
  for (const song of songs) {
    const name = song.artist ?? '';
    let group = groups.get(name);
    if (!group) groups.set(name, (group = { name, songs: [], plays: 0 }));
    group.songs.push(song);
    group.plays += plays(song);
  }
  return groups;
}

export function countArtists(songs) {
  let n = 0;
  for (const name of groupArtists(songs).keys()) if (name.trim() !== '') n += 1;
  return n;
}

export function artistsByName(songs) {
  return [...groupArtists(songs).values()].sort((a, b) => byCodeUnits(a.name, b.name));
}

// The artists with the most songs; equal counts in order of first appearance.
export function topArtists(songs, limit) {
  return [...groupArtists(songs).values()].sort((a, b) => b.songs.length - a.songs.length).slice(0, limit);
}

// Other artists with songs in `category`, in catalogue order.
export function relatedArtists(songs, name, category, limit = 6) {
  if (!category) return [];
  const groups = groupArtists(songs);
  const out = [];
  for (const song of songs) {
    if (song.category !== category || song.artist === name) continue;
    const group = groups.get(song.artist ?? '');
    if (!out.includes(group)) out.push(group);
    if (out.length === limit) break;
  }
  return out;
}

export const CATEGORY_ICONS = Object.freeze({
  'Contemporary Worship': 'music',
  Gospel: 'flame',
  Hymns: 'piano',
  'Praise & Worship': 'music',
  'Soul Music': 'zap',
  'African Gospel': 'map-pin',
});

export function categoryIcon(name) {
  return Object.hasOwn(CATEGORY_ICONS, name) ? CATEGORY_ICONS[name] : 'music';
}

export function countByCategory(songs) {
  const counts = new Map();
  for (const song of songs) if (song.category) counts.set(song.category, (counts.get(song.category) ?? 0) + 1);
  return counts;
}

// The category with the most songs; a tie goes to the one met first (Map keeps that order).
export function topCategory(songs) {
  let best = null;
  let most = 0;
  for (const [name, n] of countByCategory(songs)) {
    if (n > most) [best, most] = [name, n];
  }
  return best;
}

// The explore page's three collections. Titles and subtitles come as English/French pairs.
export function curatedCollections(songs) {
  const top = topCategory(songs);
  return [
    {
      title: ['Beginner Friendly', 'Pour débutants'],
      subtitle: ['Open chords only', 'Accords simples'],
      songs: songs.filter((s) => Chords.songDifficulty(s) === 'Easy'),
    },
    {
      title: top ? [top, top] : ['Worship', 'Worship'],
      subtitle: ['Essential picks', 'Les essentiels'],
      songs: top ? songs.filter((s) => s.category === top) : [],
    },
    {
      title: ['Most Played', 'Les plus jouées'],
      subtitle: ['Community favorites', 'Favoris de la communauté'],
      songs: mostPlayed(songs, 12),
    },
  ];
}

// Songs grouped by key, songs without one under "?", keys in code-unit order.
export function groupKeys(songs) {
  const groups = new Map();
  for (const song of songs) {
    const key = song.key ? String(song.key) : '?';
    let list = groups.get(key);
    if (!list) groups.set(key, (list = []));
    list.push(song);
  }
  return new Map([...groups].sort((a, b) => byCodeUnits(a[0], b[0])));
}

// Seconds this listener has spent on a list of songs, from their own listening history: for
// each song of the list they have played, the part of it they reached. Everyone's play counts
// say nothing about one member's practice.
export function practiceSeconds(songs, recents) {
  const reached = new Map();
  for (const e of Array.isArray(recents) ? recents : []) {
    const p = Number(e?.progress);
    if (e?.id != null && Number.isFinite(p) && p > 0) reached.set(String(e.id), Math.min(1, p));
  }
  let total = 0;
  for (const song of songs) total += (reached.get(String(song.id)) ?? 0) * seconds(song.duration);
  return total;
}

// "2h 5m", or "59m" under an hour. The minutes are rounded after the whole hours are taken,
// so 3,599 s reads 60m and 3,600 s reads 1h 0m.
export function formatPracticeTime(total) {
  const hours = Math.floor(total / 3600);
  const minutes = Math.round((total - hours * 3600) / 60);
  return hours > 0 ? `${hours}h ${minutes}m` : `${minutes}m`;
}

// The narrow library's figure: rounded hours from an hour up, else rounded minutes.
export function shortPracticeTime(total) {
  return total >= 3600 ? `${Math.round(total / 3600)}h` : `${Math.round(total / 60)}m`;
}

// The home page's "continue" cards: progress of the continued songs, or, with none, the
// first catalogue songs measured against the most played one (never under 12 %).
// Only songs this listener has played, with their own progress: a visitor who has played
// nothing gets no cards rather than progress on songs never opened.
export function continueCards(songs, continued, limit = 3) {
  return continued.slice(0, limit).map((e) => ({ song: e.song, percent: Math.round((Number(e.progress) || 0) * 100) }));
}

export const LIBRARY_VIEWS = ['all', 'favorites', 'recent'];

// What the library filters on: the list newest first, and the lower-case text each song is
// searched by, made on the first search so that a plain draw does not pay for it.
export function libraryIndex(base) {
  return { sorted: newestFirst(base), text: null };
}

function searchText(index) {
  if (!index.text) {
    index.text = new Map();
    for (const song of index.sorted) {
      index.text.set(song, `${song.title ?? ''} ${song.artist ?? ''} ${song.category ?? ''}`.toLowerCase());
    }
  }
  return index.text;
}

// The rows of the library: newest first, narrowed by the view, then by the search text.
export function libraryRows(index, { view = 'all', search = '', isFavorite = () => false, recents = [] } = {}) {
  let rows = index.sorted;
  if (view === 'favorites') {
    rows = rows.filter((s) => isFavorite(s.id));
  } else if (view === 'recent') {
    const byId = new Map(rows.map((s) => [String(s.id), s]));
    rows = [];
    for (const e of recents) {
      const song = byId.get(String(e.id));
      if (song) rows.push(song);
    }
  }
  const needle = String(search).trim().toLowerCase();
  if (needle) {
    const text = searchText(index);
    rows = rows.filter((s) => text.get(s).includes(needle));
  }
  return rows;
}
