// The administrators' panel: the title row, one chip per section and the section itself
// (overview, catalogue, users, artists, the e-mail outbox and the video import).
import { AppState, apiRequest, isAdmin, loadMeta } from '../frame/api.js';
import { byLang, categoryLabel, countWords, currentLang, dateText, translate } from '../frame/lang.js';
import { pageFrame, sectionHead } from '../frame/page-frame.js';
import { loadSongs, refreshSongs } from '../frame/songs.js';
import { avatar, coverArt, escapeHtml, fromHtml, holdPlace, openModal, songCover, toast, undoToast } from '../frame/ui.js';
import { editDetailsDialog } from '../catalog/song-details.js';
import { icon } from '../frame/icons.js';
import { keyLabel } from '../theory/labels.js';
import { windowedList } from '../frame/windowed.js';
import { REMOTE_SERVICE_BASE, servedByHost } from '../desktop/host.js';
import { songsWaitingForChords, startBatchProcessing, youtubeSection } from './youtube-section.js';
import '../catalog/catalog.css';
import './admin.css';
import { navigate, redraw } from '../frame/navigation.js';

export const ADMIN_SECTIONS = [
  ['overview', () => translate('Overview')],
  ['songs', () => translate('Songs')],
  ['users', () => translate('Users')],
  ['artists', () => translate('Artists')],
  ['emails', () => translate('Emails')],
  ['youtube', () => 'YouTube'],
];

const failMessage = (err) => err?.message ?? String(err);

// What each section reads from the service; asked for at once, beside the catalogue and the
// metadata, so the page waits for one round trip rather than two in a row.
const SECTION_READS = {
  overview: '/api/admin/analytics',
  users: '/api/admin/users',
  artists: '/api/admin/artists',
  emails: '/api/admin/outbox',
};

export async function adminPage(section = 'overview') {
  if (!isAdmin()) return navigate('/');
  const read = SECTION_READS[section] ? apiRequest(SECTION_READS[section]) : null;
  read?.catch(() => {}); // each section reports its own failure when it awaits the read
  await Promise.all([loadSongs(), loadMeta()]);
  const container = pageFrame('admin', { topbar: { breadcrumb: { current: translate('Admin Panel') } } });
  container.innerHTML = `<div class="admin-page">
    <header class="page-head page-head-row">
      <div><h1>${escapeHtml(translate('Admin Panel'))}</h1>
        <p class="page-sub">${escapeHtml(byLang('Selvaro administration', 'Administration de Selvaro'))}</p></div>
      <a class="btn" href="/upload">${icon('upload', 16)}${escapeHtml(translate('Add Song'))}</a>
    </header>
    <nav class="admin-chips" aria-label="${escapeHtml(translate('Admin Panel'))}">
      ${ADMIN_SECTIONS.map(
        ([key, label]) =>
          `<a class="chip${key === section ? ' active' : ''}" href="/admin/${key}"${key === section ? ' aria-current="page"' : ''}>${escapeHtml(label())}</a>`,
      ).join('')}
      <a class="chip" href="/requests">${escapeHtml(translate('Request a Song'))} ↗</a>
    </nav>
    <div class="admin-section"></div>
  </div>`;
  const body = container.querySelector('.admin-section');
  const draw = SECTION_DRAWERS[section];
  if (draw) await draw(body, read);
  return container;
}

const SECTION_DRAWERS = {
  overview: overviewSection,
  songs: songsSection,
  users: usersSection,
  artists: artistsSection,
  emails: emailsSection,
  youtube: youtubeSection,
};

// ---- Overview ----

const shown = (v) => (Number.isFinite(v) ? Number(v).toLocaleString(currentLang()) : '—');

// "2026-03-29" → a short local day ("Sun 29"), read as the service's calendar day.
export function dayLabel(day) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(day ?? ''));
  if (!m) return String(day ?? '');
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return date.toLocaleDateString(currentLang(), { weekday: 'short', month: 'short', day: 'numeric' });
}

export function barCard(title, entries) {
  const max = Math.max(1, ...entries.map((e) => Number(e.value) || 0));
  return `<div class="card admin-bars"><h3>${escapeHtml(title)}</h3>${entries
    .map((e) => {
      const value = Number(e.value) || 0;
      return `<div class="bar-line"><div class="bar-text"><span>${escapeHtml(e.label)}</span><b>${escapeHtml(shown(value))}</b></div>
        <div class="bar-track"><span style="width:${Math.round((value / max) * 100)}%"></span></div></div>`;
    })
    .join('')}</div>`;
}

async function overviewSection(body, read) {
  const data = await read.catch(() => ({}));
  const totals = data?.totals ?? {};
  const list = (v) => (Array.isArray(v) ? v : []);
  const stats = [
    ['user', translate('Members'), totals.users],
    ['music', translate('Songs'), totals.songs],
    ['play', translate('Total plays'), totals.plays],
    ['mail', translate('Pending requests'), totals.requestsPending],
  ];
  body.innerHTML = `<div class="admin-stats">${stats
    .map(
      ([ic, label, value]) =>
        `<div class="card admin-stat">${icon(ic, 20)}<b class="admin-stat-value">${escapeHtml(shown(value))}</b><span>${escapeHtml(label)}</span></div>`,
    )
    .join('')}</div>
    <div class="admin-bar-row">
      ${barCard(translate('Songs') + byLang(' / category', ' / catégorie'), list(data?.byCategory).map((c) => ({ label: categoryLabel(c.name), value: c.count })))}
      ${barCard('Top ' + translate('Songs').toLowerCase(), list(data?.topSongs).map((s) => ({ label: s.title, value: s.plays })))}
      ${barCard(byLang('Signups (7d)', 'Inscriptions (7 j)'), list(data?.signups).map((d) => ({ label: dayLabel(d.day), value: d.count })))}
    </div>
    <button type="button" class="btn" data-summary>${icon('mail', 16)}${escapeHtml(translate('Send summary now'))}</button>`;
  const button = body.querySelector('[data-summary]');
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      const answer = await apiRequest('/api/admin/summary', { method: 'POST' });
      if (answer?.delivered) {
        toast(byLang('Weekly summary e-mailed to you', 'Résumé hebdomadaire envoyé par e-mail'));
      } else {
        const file = answer?.file || 'outbox';
        toast(byLang(`Weekly summary saved to the outbox (${file})`, `Résumé hebdomadaire déposé dans la boîte d’envoi (${file})`));
      }
    } catch (err) {
      toast(failMessage(err), true);
    } finally {
      button.disabled = false;
    }
  });
}

// ---- Catalogue ----

function songRowHtml(song, categories) {
  const cats = categories.includes(song.category) || !song.category ? categories : [song.category, ...categories];
  const bpm = Number(song.bpm) ? Math.round(Number(song.bpm)) : '—';
  const plays = Number(song.plays) || 0;
  return `<div class="admin-row admin-song" data-id="${escapeHtml(song.id)}">
    <span class="admin-cover">${songCover(song)}</span>
    <div class="admin-row-text">
      <div class="admin-row-title" title="${escapeHtml(song.title)}">${escapeHtml(song.title)}${song.demo === true ? ' <span class="demo-badge">demo</span>' : ''}</div>
      <div class="admin-row-sub">${escapeHtml(song.artist)} · ${bpm} BPM · ${escapeHtml(keyLabel(song.key, undefined, currentLang()))} · ${escapeHtml(countWords(plays, 'play', 'plays', 'écoute', 'écoutes'))}</div>
    </div>
    <div class="admin-song-fields">
      <input class="admin-album" name="album" type="text" value="${escapeHtml(song.album ?? '')}" placeholder="${escapeHtml(translate('Album'))}" aria-label="${escapeHtml(translate('Album'))}">
      <input class="admin-year" name="year" type="text" maxlength="4" inputmode="numeric" value="${escapeHtml(song.year ?? '')}" placeholder="${escapeHtml(translate('Year'))}" aria-label="${escapeHtml(translate('Year'))}">
      <select name="category" aria-label="${escapeHtml(byLang('Category', 'Catégorie'))}">${cats
        .map((c) => `<option value="${escapeHtml(c)}"${c === song.category ? ' selected' : ''}>${escapeHtml(categoryLabel(c))}</option>`)
        .join('')}${song.category ? '' : '<option value="" selected>—</option>'}</select>
      <button type="button" class="btn-outline icon-btn" data-edit title="${escapeHtml(byLang('Edit details', 'Modifier les détails'))}" aria-label="${escapeHtml(byLang('Edit details', 'Modifier les détails'))}">${icon('pencil', 15)}</button>
      <a class="btn-outline icon-btn" href="/song/${encodeURIComponent(song.id)}" title="${escapeHtml(byLang('Open player', 'Ouvrir le lecteur'))}" aria-label="${escapeHtml(byLang('Open player', 'Ouvrir le lecteur'))}">${icon('play', 15)}</a>
      <button type="button" class="btn-outline icon-btn danger" data-delete title="${escapeHtml(byLang('Delete', 'Supprimer'))}" aria-label="${escapeHtml(byLang('Delete', 'Supprimer'))}">${icon('trash', 15)}</button>
    </div>
  </div>`;
}

async function patchSong(song, field, value) {
  try {
    await apiRequest('/api/songs/' + encodeURIComponent(song.id), { method: 'PATCH', json: { [field]: value } });
  } catch (err) {
    toast(failMessage(err), true);
    return;
  }
  // The list in memory follows what the service accepted, so other pages show it at once.
  song[field] = value;
  toast(byLang('Saved', 'Enregistré'));
}

function songsSection(body) {
  const songs = Array.isArray(AppState.songs) ? AppState.songs : [];
  const categories = AppState.meta?.categories ?? [];
  body.appendChild(sectionHead(translate('Catalog'), byLang('Edit details, album, year and category; open or delete a song.', 'Modifiez les détails, l’album, l’année et la catégorie ; ouvrez ou supprimez une chanson.')));
  // Songs imported from videos that still lack chords: the same batch as the video section's.
  const waiting = songsWaitingForChords(songs).length;
  if (waiting) {
    const entry = fromHtml(`<div class="admin-process-row">
      <span>${waiting} ${escapeHtml(waiting === 1 ? byLang('video song waits for chords', 'chanson vidéo attend ses accords') : byLang('video songs wait for chords', 'chansons vidéo attendent leurs accords'))}</span>
      <button type="button" class="btn-outline" data-process>${icon('zap', 15)}${escapeHtml(byLang('Process all', 'Tout traiter'))}</button></div>`);
    entry.querySelector('[data-process]').addEventListener('click', () => startBatchProcessing());
    body.appendChild(entry);
  }
  // Loaded on use: it brings the analysis engine's module.
  if (songs.some((s) => s.audioUrl)) {
    const slot = body.appendChild(document.createElement('div'));
    import('../intake/reanalysis.js').then((m) => slot.replaceWith(m.reanalysisCard()));
  }
  const list = document.createElement('div');
  list.className = 'card admin-list';
  body.appendChild(list);
  if (!songs.length) {
    list.innerHTML = `<p class="empty-note">${escapeHtml(byLang('No songs yet.', 'Aucune chanson pour l’instant.'))}</p>`;
    return;
  }
  const byId = new Map(songs.map((s) => [String(s.id), s]));
  const songOf = (el) => byId.get(el.closest('.admin-song')?.dataset.id);
  // Rows of form fields cost more than cards to draw: the first frame draws about a screenful.
  windowedList(list, songs, (s) => songRowHtml(s, categories), { firstDraw: 12 });

  // Text fields answer "change", which fires when a changed field is left.
  list.addEventListener('change', (e) => {
    const song = songOf(e.target);
    if (!song) return;
    const { name, value } = e.target;
    if (name === 'category') patchSong(song, 'category', value);
    else if (name === 'album' || name === 'year') patchSong(song, name, value.trim());
  });
  list.addEventListener('click', async (e) => {
    const edit = e.target.closest('[data-edit]');
    const edited = edit && songOf(edit);
    if (edited) {
      editDetailsDialog(edited, { onSaved: () => redraw() });
      return;
    }
    const button = e.target.closest('[data-delete]');
    const song = button && songOf(button);
    if (!song) return;
    button.disabled = true;
    try {
      await apiRequest('/api/songs/' + encodeURIComponent(song.id), { method: 'DELETE' });
    } catch (err) {
      button.disabled = false;
      toast(failMessage(err), true);
      return;
    }
    // The row keeps its place until the page is drawn again, so the next row never slides
    // under the pointer; the song itself is hidden at once and can be taken back for a while.
    const row = button.closest('.admin-song');
    const restore = holdPlace(row, `${byLang('Deleted', 'Supprimée')}: ${song.title ?? ''}`);
    AppState.songs = AppState.songs.filter((s) => String(s.id) !== String(song.id));
    const { outcome } = undoToast(byLang('Deleted', 'Supprimée'), { undoLabel: byLang('Undo', 'Annuler') });
    if ((await outcome) !== 'undone') return;
    try {
      await apiRequest('/api/songs/' + encodeURIComponent(song.id) + '/restore', { method: 'POST' });
    } catch (err) {
      toast(failMessage(err), true);
      return;
    }
    if (!AppState.songs.some((s) => String(s.id) === String(song.id))) AppState.songs = [song, ...AppState.songs];
    button.disabled = false;
    restore();
    toast(byLang('Song restored', 'Chanson rétablie'));
  });
}

// ---- Users ----

function userRowHtml(u) {
  const admin = u.role === 'admin';
  const self = String(u.id) === String(AppState.user?.id);
  const created = new Date(u.createdAt);
  const parts = [escapeHtml(u.email)];
  if (u.oauth) parts.push(escapeHtml(u.oauth));
  parts.push(u.verified ? '✓ ' + escapeHtml(translate('Verified')) : '✗ ' + escapeHtml(byLang('unverified', 'non vérifié')));
  if (!Number.isNaN(created.getTime())) parts.push(escapeHtml(dateText(created)));
  const actions = [];
  if (!admin) {
    actions.push(
      u.banned
        ? `<button type="button" class="btn-outline" data-ban="false">${escapeHtml(translate('Unban'))}</button>`
        : `<button type="button" class="btn-outline danger" data-ban="true">${escapeHtml(translate('Ban'))}</button>`,
    );
    if (!u.banned) actions.push(`<button type="button" class="btn-outline" data-role="admin">${escapeHtml(byLang('Make admin', 'Nommer admin'))}</button>`);
  } else if (!self) {
    actions.push(`<button type="button" class="btn-outline" data-role="member">${escapeHtml(byLang('Remove admin', 'Retirer admin'))}</button>`);
  }
  return `<div class="admin-row" data-id="${escapeHtml(u.id)}">
    ${avatar(u.name, 34)}
    <div class="admin-row-text">
      <div class="admin-row-title">${escapeHtml(u.name)}${admin ? ' <span class="admin-badge">admin</span>' : ''}${
        u.banned ? ` <span class="status-chip rejected">${escapeHtml(translate('Banned'))}</span>` : ''
      }</div>
      <div class="admin-row-sub">${parts.join(' · ')}</div>
    </div>
    <div class="admin-row-actions">${actions.join('')}</div>
  </div>`;
}

async function usersSection(body, read) {
  let users = [];
  try {
    users = await read;
  } catch (err) {
    toast(failMessage(err), true);
  }
  if (!Array.isArray(users)) users = [];
  body.appendChild(sectionHead(translate('Users'), `${users.length} ${translate('Members').toLowerCase()}`));
  const list = fromHtml(`<div class="card admin-list">${users.map(userRowHtml).join('')}</div>`);
  body.appendChild(list);
  list.addEventListener('click', async (e) => {
    const button = e.target.closest('[data-ban], [data-role]');
    if (!button) return;
    const id = button.closest('.admin-row').dataset.id;
    const change = button.dataset.ban !== undefined ? { banned: button.dataset.ban === 'true' } : { role: button.dataset.role };
    button.disabled = true;
    try {
      await apiRequest('/api/admin/users/' + encodeURIComponent(id), { method: 'PATCH', json: change });
    } catch (err) {
      button.disabled = false;
      toast(failMessage(err), true);
      return;
    }
    if ('banned' in change) toast(change.banned ? translate('Banned') : byLang('Unbanned', 'Réactivé'));
    else toast(change.role === 'admin' ? byLang('Now an administrator', 'Désormais administrateur') : byLang('Administrator role removed', 'Rôle d’administrateur retiré'));
    redraw();
  });
}

// ---- Artists ----

const songCount = (n) => countWords(n, 'song', 'songs', 'chanson', 'chansons');

function renameDialog(name) {
  const modal = openModal(`<h3 class="modal-title">${escapeHtml(translate('Rename'))}${byLang(': ', ' : ')}${escapeHtml(name)}</h3>
    <form class="dialog-form dialog-stack admin-rename">
      <input name="to" type="text" value="${escapeHtml(name)}" aria-label="${escapeHtml(byLang('Artist name', 'Nom de l’artiste'))}">
      <div class="modal-foot">
        <button type="button" class="btn-outline" data-close>${escapeHtml(translate('Cancel'))}</button>
        <button type="submit" class="btn">${escapeHtml(translate('Save'))}</button>
      </div>
    </form>`);
  const form = modal.querySelector('form');
  form.elements.to.select();
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const save = form.querySelector('[type="submit"]');
    save.disabled = true;
    let answer;
    try {
      answer = await apiRequest('/api/admin/artists', { method: 'PATCH', json: { from: name, to: form.elements.to.value } });
    } catch (err) {
      save.disabled = false;
      toast(failMessage(err), true);
      return;
    }
    toast(`${answer?.renamed ?? 0} ${byLang('songs updated', 'chansons mises à jour')}`);
    modal.remove();
    // The catalogue's version moved: fetch it now so the library shows the new name.
    await refreshSongs();
    redraw();
  });
  return modal;
}

async function artistsSection(body, read) {
  let artists = [];
  try {
    artists = await read;
  } catch (err) {
    toast(failMessage(err), true);
  }
  if (!Array.isArray(artists)) artists = [];
  body.appendChild(sectionHead(translate('Artists'), `${artists.length} ${byLang('— rename updates every song', '— renommer met à jour chaque chanson')}`));
  const list = document.createElement('div');
  list.className = 'card admin-list';
  body.appendChild(list);
  windowedList(
    list,
    artists,
    (a, i) => `<div class="admin-row" data-index="${i}">
      <span class="admin-artist-pic">${coverArt('artist' + a.name)}</span>
      <div class="admin-row-text"><div class="admin-row-title">${escapeHtml(a.name)}</div><div class="admin-row-sub">${escapeHtml(songCount(Number(a.songs) || 0))}</div></div>
      <div class="admin-row-actions"><button type="button" class="btn-outline" data-rename>${icon('pencil', 15)}${escapeHtml(translate('Rename'))}</button></div>
    </div>`,
  );
  list.addEventListener('click', (e) => {
    const button = e.target.closest('[data-rename]');
    if (button) renameDialog(artists[Number(button.closest('.admin-row').dataset.index)].name);
  });
}

// ---- E-mail outbox ----

export function outboxAddress(name) {
  return (servedByHost ? REMOTE_SERVICE_BASE : '') + '/api/admin/outbox/' + encodeURIComponent(name);
}

// Header words outside ASCII travel encoded ("=?UTF-8?B?…?="); the headers are shown decoded,
// the body as written.
export function decodeHeaderWords(message) {
  const text = String(message);
  const end = text.search(/\r?\n\r?\n/);
  const head = end < 0 ? text : text.slice(0, end);
  return head.replace(/=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=/gi, (whole, b64) => {
    try {
      return new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
    } catch {
      return whole;
    }
  }) + (end < 0 ? '' : text.slice(end));
}

// The message opens inside the window: the desktop window has no second window to open it
// in, and a browser tab gets the same reader.
async function openMail(name) {
  let text;
  try {
    const res = await fetch('/api/admin/outbox/' + encodeURIComponent(name), {
      credentials: 'include',
      headers: { 'X-Requested-With': 'XMLHttpRequest' },
    });
    if (!res.ok) throw new Error(byLang('This e-mail could not be opened.', 'Impossible d’ouvrir cet e-mail.'));
    text = decodeHeaderWords(await res.text());
  } catch (err) {
    toast(failMessage(err), true);
    return;
  }
  const modal = openModal(`<h3 class="modal-title">${escapeHtml(name)}</h3><pre class="admin-mail">${escapeHtml(text)}</pre>
    <div class="modal-foot"><button type="button" class="btn" data-close>${escapeHtml(byLang('Close', 'Fermer'))}</button></div>`);
  modal.querySelector('.modal').classList.add('admin-mail-modal');
}

async function emailsSection(body, read) {
  let names = [];
  try {
    names = await read;
  } catch (err) {
    toast(failMessage(err), true);
  }
  if (!Array.isArray(names)) names = [];
  body.appendChild(sectionHead(translate('Emails'), byLang('Local outbox — the messages this service has written', 'Boîte d’envoi locale — les messages écrits par ce service')));
  const list = fromHtml(`<div class="card admin-list"></div>`);
  body.appendChild(list);
  if (!names.length) {
    list.innerHTML = `<p class="empty-note">${escapeHtml(byLang('No emails yet.', 'Aucun e-mail pour l’instant.'))}</p>`;
    return;
  }
  list.innerHTML = names
    .map(
      (n) => `<div class="admin-row admin-mail-row">${icon('mail', 16)}<span class="admin-row-title">${escapeHtml(n)}</span>
      <a class="btn-outline" href="${escapeHtml(outboxAddress(n))}" target="_blank" rel="noopener noreferrer" data-mail="${escapeHtml(n)}">${escapeHtml(byLang('Open', 'Ouvrir'))}</a></div>`,
    )
    .join('');
  list.addEventListener('click', (e) => {
    const link = e.target.closest('[data-mail]');
    if (!link || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey) return;
    e.preventDefault();
    openMail(link.dataset.mail);
  });
}
