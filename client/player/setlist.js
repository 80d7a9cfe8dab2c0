// Playing from a playlist: the song page opened from a playlist knows its place in the set, shows
// it ("Set: Sunday 9am · 2/5"), opens in the key the set plays it in, and Next and the end of the
// song move on to the set's next song.
import { byLang } from '../frame/lang.js';

// The set a page was opened from, or null when the address names no playlist of this user or the
// playlist does not hold the song. The position in the address is trusted when it points at the
// song (a set may hold a song twice); otherwise the song's first place in the set is taken.
export function setlistContext(playlists, setlistId, index, songId) {
  if (setlistId == null || setlistId === '') return null;
  const playlist = (playlists ?? []).find((p) => p && String(p.id) === String(setlistId));
  const songs = Array.isArray(playlist?.songs) ? playlist.songs.filter((x) => x && x.id != null) : [];
  const id = String(songId);
  let i = Number.isInteger(index) && String(songs[index]?.id) === id ? index : songs.findIndex((x) => String(x.id) === id);
  if (i < 0) return null;
  // The entry's key: entries list every place of the set (removed songs too), songs only the
  // present ones, so the entry is found by its song among the present ones in order.
  const present = Array.isArray(playlist.entries) ? playlist.entries.filter((e) => e && e.song) : [];
  const transpose = Number.isInteger(present[i]?.transpose) && String(present[i].songId) === id ? present[i].transpose : 0;
  return { id: playlist.id, name: String(playlist.name ?? ''), songs, index: i, next: songs[i + 1] ?? null, transpose };
}

export function setlistHref(ctx, i) {
  return `/song/${encodeURIComponent(ctx.songs[i].id)}?setlist=${encodeURIComponent(ctx.id)}&i=${i}`;
}

export function nextInSetHref(ctx) {
  return ctx?.next ? setlistHref(ctx, ctx.index + 1) : null;
}

export function setlistLabel(ctx) {
  return `${byLang('Set: ', 'Liste : ')}${ctx.name} · ${ctx.index + 1}/${ctx.songs.length}`;
}

// The player offers −5…+6; a set may store any move within an octave, which sounds the same as
// its twin in that range.
export function playerTranspose(t) {
  const n = Number.isInteger(t) ? t : 0;
  return ((((n + 5) % 12) + 12) % 12) - 5;
}
