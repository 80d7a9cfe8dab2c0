// The narrow layout's account hub: who is signed in, three figures, and the ways into the
// library, the settings and, for administrators, the panel.
import { AppState, isAdmin } from '../frame/api.js';
import { byLang, translate } from '../frame/lang.js';
import { Recents } from '../frame/stores.js';
import { avatar, escapeHtml, isMobile } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { pageFrame } from '../frame/page-frame.js';
import { loadSongs } from '../frame/songs.js';
import { loadPlaylists } from '../catalog/song-forms.js';
import { practiceSeconds, shortPracticeTime } from '../catalog/derive.js';
import { logOut } from './settings-page.js';
import './settings.css';

const LINKS = [
  ['music', 'My Library', '/library'],
  ['heart', 'Liked Songs', '/favorites'],
  ['history', 'Recently Played', '/history'],
  ['list-music', 'Playlists', '/playlists'],
  ['bell', 'Notifications', '/settings'],
  ['settings', 'Settings', '/settings'],
];
// The narrow layout has no sidebar: this is an administrator's way into the panel.
const ADMIN_LINK = ['settings-2', 'Admin Panel', '/admin'];

const t = (text) => escapeHtml(translate(text));

export async function profilePage() {
  const [songs] = await Promise.all([loadSongs(), loadPlaylists()]);
  const container = pageFrame('profile', { noTopbar: isMobile() });
  const user = AppState.user;
  if (!user) {
    container.innerHTML = `<div class="profile-page profile-out"><a class="btn" href="/login">${t('Log in')}</a></div>`;
    return container;
  }
  const list = Array.isArray(songs) ? songs : [];
  const practiced = practiceSeconds(list, Recents.get());
  const figure = (value, label) =>
    `<div class="profile-figure"><strong>${escapeHtml(value)}</strong><span>${escapeHtml(label)}</span></div>`;
  container.innerHTML = `<div class="profile-page">
    <header class="profile-hero">
      <span class="profile-avatar">${avatar(user.name, 84)}<span class="profile-online" title="${escapeHtml(byLang('Online', 'En ligne'))}"></span></span>
      <h1 class="profile-name">${escapeHtml(user.name)}</h1>
      <p class="profile-email">${escapeHtml(user.email)}</p>
    </header>
    <div class="profile-figures">
      ${figure(String(list.length), translate('Songs'))}
      ${practiced > 0 ? figure(shortPracticeTime(practiced), byLang('Hours', 'Heures')) : ''}
      ${figure(`${Recents.practiceDays()}d`, byLang('Streak', 'Série'))}
    </div>
    <nav class="settings-card profile-links">
      ${[...LINKS, ...(isAdmin() ? [ADMIN_LINK] : [])].map(
        ([ic, label, href]) =>
          `<a class="profile-link" href="${href}">${icon(ic, 18)}<span>${t(label)}</span>${icon('chevron-right', 16)}</a>`,
      ).join('')}
    </nav>
    <button type="button" class="btn-outline profile-signout" data-signout>${icon('log-out', 15)}<span>${escapeHtml(
      byLang('Sign Out', 'Déconnexion'),
    )}</span></button>
  </div>`;
  container.querySelector('[data-signout]').addEventListener('click', () => logOut({ announce: false }));
  return container;
}
