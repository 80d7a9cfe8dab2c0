// Song requests: members ask for songs and follow them; administrators see every request
// and move it on (approve or reject, then mark it added once the song is in).
import { AppState, apiRequest, isAdmin } from '../frame/api.js';
import { byLang, dateText as languageDate, translate } from '../frame/lang.js';
import { pageFrame } from '../frame/page-frame.js';
import { escapeHtml, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import './search.css';
import { redraw } from '../frame/navigation.js';

const STATES = ['pending', 'approved', 'rejected', 'added'];

// Only web addresses become a "Link" button; anything else stays text.
export function isWebLink(link) {
  return typeof link === 'string' && /^https?:\/\/\S+$/i.test(link.trim());
}

const dateText = (value) => languageDate(value);

// The actions an administrator gets for a request in this state.
function adminActions(r) {
  const id = escapeHtml(r.id);
  if (r.status === 'pending') {
    return `<button type="button" class="btn btn-sm" data-status="approved" data-id="${id}">${icon('check', 13)}<span>${escapeHtml(translate('Approve'))}</span></button>
      <button type="button" class="btn btn-sm danger" data-status="rejected" data-id="${id}">${icon('x', 13)}<span>${escapeHtml(translate('Reject'))}</span></button>`;
  }
  if (r.status === 'approved') {
    return `<a class="btn-outline btn-sm" href="/upload">${icon('upload', 13)}<span>${escapeHtml(translate('Add it'))}</span></a>
      <button type="button" class="btn btn-sm" data-status="added" data-id="${id}">${icon('check', 13)}<span>${escapeHtml(translate('Mark added'))}</span></button>`;
  }
  return '';
}

export function requestRowHtml(r, admin) {
  const status = STATES.includes(r.status) ? r.status : 'pending';
  const meta = [
    admin ? `${byLang('by ', 'par ')}${r.userName ?? ''} · ` : '',
    dateText(r.createdAt),
    r.note ? ` · ${r.note}` : '',
  ].join('');
  const link = isWebLink(r.link)
    ? `<a class="btn-outline btn-sm" href="${escapeHtml(r.link.trim())}" target="_blank" rel="noopener noreferrer">${icon('youtube', 13)}<span>${escapeHtml(
        byLang('Link', 'Lien'),
      )}</span></a>`
    : '';
  return `<div class="req-row" data-request="${escapeHtml(r.id)}">
    <div class="req-main"><span class="req-title">${escapeHtml(r.title)}${r.artist ? ` · ${escapeHtml(r.artist)}` : ''}</span>
      <span class="req-meta">${escapeHtml(meta)}</span></div>
    <div class="req-actions">${link}<span class="req-status ${status}">${escapeHtml(translate(status))}</span>${admin ? adminActions({ ...r, status }) : ''}</div>
  </div>`;
}

const frame = () => pageFrame('requests', { topbar: { breadcrumb: { parent: 'Selvaro', href: '/', current: translate('Request a Song') } } });

export async function requestsPage() {
  if (!AppState.user) {
    const container = frame();
    container.innerHTML = `<div class="requests-page"><p class="empty-note"><a href="/login">${escapeHtml(translate('Log in'))}</a>${escapeHtml(
      byLang(' to request songs.', ' pour demander des chansons.'),
    )}</p></div>`;
    return container;
  }
  const admin = isAdmin();
  let list;
  try {
    list = await apiRequest('/api/requests');
  } catch {
    list = null;
  }
  const requests = Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
  const container = frame();

  container.innerHTML = `<div class="requests-page">
    <header class="page-head"><h1>${escapeHtml(translate('Request a Song'))}</h1>
      <p class="page-sub">${escapeHtml(translate('Not in the catalog yet? Ask and the admin will review it.'))}</p></header>
    <form class="card req-form" novalidate>
      <label class="req-wide">${escapeHtml(translate('Song title *'))}<input name="title" required maxlength="200" autocomplete="off" placeholder="${escapeHtml(byLang('e.g. Way Maker', 'ex. Way Maker'))}"></label>
      <label>${escapeHtml(byLang('Artist', 'Artiste'))}<input name="artist" maxlength="200" autocomplete="off" placeholder="${escapeHtml(byLang('e.g. Sinach', 'ex. Sinach'))}"></label>
      <label>${escapeHtml(translate('YouTube link (optional)'))}<input name="link" maxlength="500" autocomplete="off" placeholder="https://www.youtube.com/watch?v=…"></label>
      <label class="req-wide">${escapeHtml(translate('Note (optional)'))}<textarea name="note" maxlength="1000" placeholder="${escapeHtml(
        byLang('Preferred key, version, etc.', 'Tonalité préférée, version, etc.'),
      )}"></textarea></label>
      <button type="submit" class="btn">${icon('mail', 15)}<span>${escapeHtml(byLang('Send request', 'Envoyer la demande'))}</span></button>
    </form>
    <section class="search-section"><h2>${escapeHtml(admin ? byLang('All requests', 'Toutes les demandes') : byLang('My requests', 'Mes demandes'))}</h2>
      ${requests.length ? `<div class="req-list">${requests.map((r) => requestRowHtml(r, admin)).join('')}</div>` : `<p class="empty-note">${escapeHtml(
        byLang('No requests yet.', 'Aucune demande pour l’instant.'),
      )}</p>`}
    </section>
  </div>`;

  const form = container.querySelector('.req-form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const button = form.querySelector('button[type="submit"]');
    const fields = Object.fromEntries(['title', 'artist', 'link', 'note'].map((k) => [k, form.elements[k].value]));
    if (!fields.title.trim()) {
      toast(byLang('Give the title of the song you would like.', 'Indiquez le titre de la chanson souhaitée.'), true);
      form.elements.title.focus();
      return;
    }
    button.disabled = true;
    try {
      await apiRequest('/api/requests', { method: 'POST', json: fields });
    } catch (err) {
      toast(err?.message ?? String(err), true);
      button.disabled = false;
      return;
    }
    toast(translate('Request sent — the admin will review it'));
    redraw();
  });

  container.querySelector('.req-list')?.addEventListener('click', async (e) => {
    const button = e.target.closest?.('button[data-status]');
    if (!button) return;
    button.disabled = true;
    try {
      await apiRequest('/api/requests/' + encodeURIComponent(button.dataset.id), { method: 'PATCH', json: { status: button.dataset.status } });
    } catch (err) {
      toast(err?.message ?? String(err), true);
      button.disabled = false;
      return;
    }
    redraw();
  });
  return container;
}
