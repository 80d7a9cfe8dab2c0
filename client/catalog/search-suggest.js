// Live suggestions under a search field: catalogue songs as the user types, a row that
// searches everything, and for administrators, after a pause, videos they could import.
import { AppState, isAdmin } from '../frame/api.js';
import { byLang } from '../frame/lang.js';
import { escapeHtml, formatDuration, songCover } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { Chords } from '../theory/chords.js';
import { searchSongs } from './search-music.js';
import { roundedBpm } from './song-forms.js';
import './search.css';
import { navigate } from '../frame/navigation.js';

export const SUGGEST_SONGS = 6;
export const SUGGEST_VIDEOS = 5;
export const ONLINE_PAUSE_MS = 350;
export const CLOSE_AFTER_BLUR_MS = 140;

const go = (path) => navigate(path);

function songRowHtml(song) {
  const line = `${song.artist ?? ''} · ${Chords.keyLabel(song.key)} · ${roundedBpm(song)} BPM`;
  return `<span class="sg-thumb">${songCover(song)}</span>
    <span class="sg-text"><span class="sg-title">${escapeHtml(song.title)}</span><span class="sg-line">${escapeHtml(line)}</span></span>
    <span class="sg-pill">${escapeHtml(byLang('In library', 'Bibliothèque'))}</span>`;
}

function videoRowHtml(video) {
  const thumb = typeof video.thumbnail === 'string' && video.thumbnail
    ? `<img class="cover-thumb" alt="" loading="lazy" src="${escapeHtml(video.thumbnail)}">`
    : icon('youtube', 18);
  return `<span class="sg-thumb">${thumb}</span>
    <span class="sg-text"><span class="sg-title">${escapeHtml(video.title)}</span><span class="sg-line">${escapeHtml(
      `${video.channel ?? ''} · ${formatDuration(video.duration)}`,
    )}</span></span>
    <span class="sg-pill sg-import">${icon('youtube', 12)}${escapeHtml(byLang('Import', 'Importer'))}</span>`;
}

function queryRowHtml(text) {
  return `<span class="sg-thumb sg-icon">${icon('search', 16)}</span>
    <span class="sg-text"><span class="sg-title">${escapeHtml(text)}</span><span class="sg-line">${escapeHtml(
      byLang('Search everything', 'Chercher tout'),
    )}</span></span>`;
}

const ROW_HTML = { song: (r) => songRowHtml(r.song), video: (r) => videoRowHtml(r.video), query: (r) => queryRowHtml(r.text) };

// The selection after a key, within the rows; −1 is the field itself. Enter and Escape are
// the caller's.
export function moveSelection(sel, key, count) {
  if (key === 'ArrowDown') return Math.min(count - 1, sel + 1);
  if (key === 'ArrowUp') return Math.max(-1, sel - 1);
  return sel;
}

export function attachSearchSuggest(form) {
  const input = form?.elements?.q ?? form?.querySelector?.('input');
  if (!input || input.dataset.autosuggest === '1') return null;
  input.dataset.autosuggest = '1';
  input.setAttribute('aria-autocomplete', 'list');

  const state = { rows: [], sel: -1, drop: null, controller: null, timer: 0, blurTimer: 0, text: '' };

  function abortOnline() {
    clearTimeout(state.timer);
    state.timer = 0;
    state.controller?.abort();
    state.controller = null;
  }

  function close() {
    abortOnline();
    state.drop?.remove();
    state.drop = null;
    state.rows = [];
    state.sel = -1;
    input.removeAttribute('aria-expanded');
  }

  function place() {
    const r = form.getBoundingClientRect();
    Object.assign(state.drop.style, { top: `${r.bottom + 4}px`, left: `${r.left}px`, width: `${r.width}px` });
  }

  function open() {
    if (!state.drop?.isConnected) {
      state.drop = document.createElement('div');
      state.drop.className = 'suggest-pop';
      state.drop.setAttribute('role', 'listbox');
      // Pressing on a row must not take the focus away, or the blur would close the list first.
      state.drop.addEventListener('mousedown', (e) => e.preventDefault());
      state.drop.addEventListener('click', (e) => {
        const row = e.target.closest?.('[data-row]');
        if (row) choose(Number(row.dataset.row));
      });
      document.body.appendChild(state.drop);
      input.setAttribute('aria-expanded', 'true');
      // Placed when it opens, not on every keystroke: reading the form's box forces a layout.
      place();
    }
  }

  function draw() {
    state.drop.innerHTML = state.rows
      .map((row, i) => `<div class="suggest-row sg-${row.kind}${i === state.sel ? ' sel' : ''}" role="option" data-row="${i}"${
        i === state.sel ? ' aria-selected="true"' : ''
      }>${ROW_HTML[row.kind](row)}</div>`)
      .join('');
  }

  function choose(i) {
    const row = state.rows[i];
    if (!row) return;
    close();
    if (row.kind === 'song') {
      go('/song/' + encodeURIComponent(String(row.song.id)));
    } else if (row.kind === 'video') {
      input.value = row.video.title ?? '';
      go('/search/' + encodeURIComponent(row.video.videoId));
    } else {
      input.value = row.text;
      go('/search/' + encodeURIComponent(row.text));
    }
  }

  async function searchOnline(text) {
    state.controller?.abort();
    const controller = new AbortController();
    state.controller = controller;
    let answer;
    try {
      // Straight to the service, without the client's time limit: a slow answer is simply
      // dropped by the next keystroke.
      const res = await fetch('/api/youtube/search?permissive=1&q=' + encodeURIComponent(text), {
        credentials: 'include',
        signal: controller.signal,
      });
      if (!res.ok) return;
      answer = await res.json();
    } catch {
      return;
    }
    if (controller.signal.aborted || state.controller !== controller) return;
    state.controller = null;
    if (!answer?.configured || !Array.isArray(answer.items) || !state.drop?.isConnected || state.text !== text) return;
    const inCatalog = new Set((AppState.songs ?? []).map((s) => s?.youtubeId).filter(Boolean));
    const videos = answer.items
      .filter((v) => v && typeof v.videoId === 'string' && !inCatalog.has(v.videoId))
      .slice(0, SUGGEST_VIDEOS)
      .map((video) => ({ kind: 'video', video }));
    const songs = state.rows.filter((r) => r.kind === 'song');
    const wasQuery = state.rows[state.sel]?.kind === 'query';
    state.rows = [...songs, ...videos, { kind: 'query', text }];
    if (wasQuery) state.sel = state.rows.length - 1;
    draw();
  }

  function onInput() {
    const text = input.value.trim();
    state.text = text;
    abortOnline();
    if (!text) {
      close();
      return;
    }
    open();
    const songs = searchSongs(AppState.songs, text, { withCategory: true, limit: SUGGEST_SONGS });
    state.rows = [...songs.map((song) => ({ kind: 'song', song })), { kind: 'query', text }];
    state.sel = -1;
    draw();
    if (AppState.user && isAdmin() && text.length >= 2) {
      state.timer = setTimeout(() => searchOnline(text), ONLINE_PAUSE_MS);
    }
  }

  input.addEventListener('input', onInput);
  input.addEventListener('focus', () => {
    clearTimeout(state.blurTimer);
    if (input.value.trim()) onInput();
  });
  input.addEventListener('blur', () => {
    clearTimeout(state.blurTimer);
    state.blurTimer = setTimeout(close, CLOSE_AFTER_BLUR_MS);
  });
  input.addEventListener('keydown', (e) => {
    if (!state.drop?.isConnected) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      state.sel = moveSelection(state.sel, e.key, state.rows.length);
      draw();
    } else if (e.key === 'Enter') {
      if (state.sel < 0) {
        close();
        return; // the form submits as usual
      }
      e.preventDefault();
      choose(state.sel);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
      input.blur();
    }
  });
  return { close, state };
}

// The name the page frame and the narrow home look for.
export const attachSearchSuggestions = attachSearchSuggest;
