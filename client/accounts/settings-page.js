// The settings page: the account (name, password, sign-out, deletion), playback and language
// preferences, the notification switches, the update check and the data export.
import { AppState, apiRequest, isAdmin, withFavorites } from '../frame/api.js';
import { byLang, chooseLanguage, currentLang, translate } from '../frame/lang.js';
import { Prefs, StorageKeys, storageRemove, storageSet } from '../frame/stores.js';
import { avatar, escapeHtml, openModal, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { pageFrame } from '../frame/page-frame.js';
import { navigate, redraw } from '../frame/navigation.js';
import { loadPlaylists } from '../catalog/song-forms.js';
import { isDesktopHost } from '../desktop/host.js';
import {
  announceNotificationSetting,
  notificationPermission,
  notify,
  requestNotificationPermission,
} from '../desktop/notifications.js';
import { checkForUpdates, updatesBySystem } from '../desktop/updates.js';
import { MIN_PASSWORD } from './sign-in.js';
import { productName } from '../frame/version.js';
import './settings.css';

export const EXPORT_FILE = 'selvaro-export.json';
// Song records fetched side by side during an export. The browser queues whatever is above
// its own per-host limit, and a queued request would spend its time-out waiting in line.
export const EXPORT_PARALLEL = 6;

const SECTIONS = [
  ['account', 'Account'],
  ['playback', 'Playback'],
  ['notifications', 'Notifications'],
  ['data', 'Data'],
];
const SPEEDS = [
  ['0.75×', 0.75],
  ['1×', 1],
  ['1.25×', 1.25],
];
// Only administrators analyse recordings (uploads, captures, re-analysis), so only they see it.
const CHORD_DETAILS = [
  ['detailed', 'Detailed (sevenths, sus, slash bass)'],
  ['simple', 'Simple (triads and sevenths)'],
];
const NOTIFICATION_SWITCHES = [
  ['notifPractice', 'Practice reminders', 'Daily reminder to keep your streak going'],
  ['notifFeatures', 'New features', 'Get notified about new Selvaro features'],
  ['notifWeekly', 'Weekly summary', 'Digest of your practice activity'],
];

const t = (text) => escapeHtml(translate(text));
const errorText = (err) => err?.message ?? String(err);

// The export file: every catalogue song in full, the member's playlists and the preferences.
export function exportDocument({ songs, playlists, prefs, now = new Date() }) {
  return JSON.stringify({ exportedAt: now.toISOString(), songs, playlists, prefs }, null, 2);
}

// Runs `task` over `items` with at most `limit` at a time; results keep the items' order. The
// first failure rejects the whole run and starts no further task.
export async function mapLimited(items, limit, task, onDone = () => {}) {
  const results = new Array(items.length);
  let next = 0;
  let done = 0;
  let failed = false;
  async function worker() {
    while (!failed && next < items.length) {
      const i = next++;
      try {
        results[i] = await task(items[i], i);
      } catch (err) {
        failed = true;
        throw err;
      }
      onDone(++done, items.length);
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

function row(title, subtitle, control) {
  return `<div class="set-row"><div class="set-row-text"><div class="set-row-title">${t(title)}</div><div class="set-row-sub">${t(
    subtitle,
  ).replace('{app}', escapeHtml(productName()))}</div></div><div class="set-row-control">${control}</div></div>`;
}

function switchControl(key, on) {
  return `<button type="button" class="set-switch${on ? ' on' : ''}" role="switch" aria-checked="${on}" data-pref="${key}"><span class="set-knob"></span></button>`;
}

function accountSection(user) {
  if (!user) {
    return `<div class="settings-card set-account">${avatar('?', 64)}<div class="set-account-text">
        <div class="set-account-name">${t('Not signed in')}</div>
        <div class="set-account-sub">${t('Create a free local account for favorites and playlists')}</div></div>
        <a class="btn" href="/login">${t('Log in')}</a></div>`;
  }
  return `<div class="settings-card set-account">${avatar(user.name, 64)}<div class="set-account-text">
      <div class="set-account-name">${escapeHtml(user.name)}</div>
      <div class="set-account-sub">${escapeHtml(user.email)}</div></div>
      <button type="button" class="btn-outline" data-logout>${icon('log-out', 15)}<span>${t('Log out')}</span></button></div>
    <h3 class="set-subhead">${t('Profile')}</h3>
    <div class="settings-card">
      ${row(
        'Display Name',
        'Shown in your sidebar and welcome screen',
        `<form class="set-inline" data-name-form><input class="set-input" name="name" maxlength="80" value="${escapeHtml(user.name)}" aria-label="${t(
          'Display Name',
        )}"><button type="submit" class="btn">${t('Save')}</button></form>`,
      )}
      ${row('Email Address', 'Used for login', `<span class="set-value">${escapeHtml(user.email)}</span>`)}
      ${row('Password', 'Change your local account password', `<button type="button" class="btn-outline" data-password>${t('Change')}</button>`)}
    </div>`;
}

function playbackSection(prefs, granted) {
  const lang = currentLang();
  const langChips = [
    ['en', 'English'],
    ['fr', 'French'],
  ]
    .map(([code, label]) => `<button type="button" class="chip${code === lang ? ' active' : ''}" data-lang="${code}">${t(label)}</button>`)
    .join('');
  const speedChips = SPEEDS.map(
    ([label, value]) =>
      // Compared as text: a stored "1.25" and the number 1.25 are the same choice.
      `<button type="button" class="chip${String(value) === String(prefs.defaultSpeed) ? ' active' : ''}" data-speed="${value}">${label}</button>`,
  ).join('');
  return `<div class="settings-card">
    <div class="set-row"><div class="set-row-text"><div class="set-row-title">${t('Language')}</div><div class="set-row-sub">English / Français — ${escapeHtml(
      byLang('switch anytime', 'changez à tout moment'),
    )}</div></div><div class="set-row-control set-chips">${langChips}</div></div>
    ${row('Browser notifications', 'Get notified when new songs arrive', `<button type="button" class="btn-outline" data-browser-notif>${permissionLabel(granted ? 'Verified' : null)}</button>`)}
    ${row('Auto-scroll timeline', 'Keep the current chord centered during playback', switchControl('autoscroll', prefs.autoscroll))}
    ${row('Show chord diagrams', 'Display fingering diagrams above the timeline', switchControl('showDiagrams', prefs.showDiagrams))}
    ${row('Transpose the audio too', 'Transposed songs play in the new key (videos keep their own)', switchControl('transposeAudio', prefs.transposeAudio !== false))}
    ${row('Default playback speed', 'Starting speed when opening a song', `<div class="set-chips">${speedChips}</div>`)}
    ${isAdmin() ? chordDetailRow(prefs) : ''}
    ${row('Instrument', '{app} is focused on worship piano', `<button type="button" class="chip active" data-instrument>${t('Piano & keyboard')}</button>`)}
  </div>`;
}

function chordDetailRow(prefs) {
  const current = prefs.chordDetail === 'simple' ? 'simple' : 'detailed';
  const chips = CHORD_DETAILS.map(
    ([value, label]) => `<button type="button" class="chip${value === current ? ' active' : ''}" data-chord-detail="${value}" aria-pressed="${value === current}">${t(label)}</button>`,
  ).join('');
  return row('Chord detail', 'How new analyses name the chords of a recording', `<div class="set-chips">${chips}</div>`);
}

function permissionLabel(state) {
  return state ? `✓ ${t(state)}` : t('Browser notifications');
}

function dataSection(user) {
  // Installed from the system's package, the app is updated with the system's other software.
  const updates = !isDesktopHost()
    ? ''
    : updatesBySystem()
      ? row('App updates', 'Selvaro is updated with your system’s other software (its package manager).', `<span class="set-row-sub" data-updates-by-system>${t('Managed by the system')}</span>`)
      : row(
          'App updates',
          'Check for and install the latest version',
          `<button type="button" class="btn-outline" data-check-updates>${icon('download', 15)}<span>${t('Check for updates')}</span></button>`,
        );
  const deletion = user
    ? row('Delete account', 'Permanently delete your local account', `<button type="button" class="btn-danger" data-delete>${t('Delete')}</button>`)
    : '';
  return `<div class="settings-card">${updates}
    ${row('Export data', 'Download your library, chords and playlists as JSON', `<button type="button" class="btn-outline" data-export>${icon('download', 15)}<span>${t('Export')}</span></button>`)}
    ${deletion}</div>`;
}

// The browser's permission as it is while the page is drawn; the host's is asked right after.
function grantedNow() {
  try {
    return !globalThis.__SELVARO__ && globalThis.Notification?.permission === 'granted';
  } catch {
    return false;
  }
}

export async function settingsPage() {
  await loadPlaylists();
  const user = AppState.user;
  const prefs = Prefs.get();
  const container = pageFrame('settings', { noTopbar: true });
  container.innerHTML = `<div class="settings-page">
    <aside class="set-nav"><div class="set-nav-label">${t('Settings')}</div>
      ${SECTIONS.map(
        // Buttons, not "#…" links: the router would take a link for a page of its own.
        ([id, label], i) => `<button type="button" class="set-nav-link${i === 0 ? ' active' : ''}" data-section="${id}">${t(label)}</button>`,
      ).join('')}
    </aside>
    <div class="set-main">
      <section id="set-account" class="set-section"><h2 class="set-head">${t('Account')}</h2>${accountSection(user)}</section>
      <section id="set-playback" class="set-section"><h2 class="set-head">${t('Playback')}</h2>${playbackSection(prefs, grantedNow())}</section>
      <section id="set-notifications" class="set-section"><h2 class="set-head">${t('Notifications')}</h2><div class="settings-card">${NOTIFICATION_SWITCHES.map(
        ([key, title, sub]) => row(title, sub, switchControl(key, prefs[key])),
      ).join('')}</div></section>
      <section id="set-data" class="set-section"><h2 class="set-head">${t('Data')}</h2>${dataSection(user)}</section>
    </div>
  </div>`;
  wire(container);
  return container;
}

function wire(root) {
  const on = (selector, fn) => root.querySelector(selector)?.addEventListener('click', fn);

  root.querySelectorAll('.set-nav-link').forEach((link) =>
    link.addEventListener('click', () => {
      root.querySelectorAll('.set-nav-link').forEach((l) => l.classList.toggle('active', l === link));
      root.querySelector(`#set-${link.dataset.section}`)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
    }),
  );

  on('[data-logout]', () => logOut({ announce: true }));
  root.querySelector('[data-name-form]')?.addEventListener('submit', (e) => {
    e.preventDefault();
    saveName(e.currentTarget.elements.name.value);
  });
  on('[data-password]', passwordDialog);

  root.querySelectorAll('[data-lang]').forEach((chip) => chip.addEventListener('click', () => switchLanguage(chip.dataset.lang)));
  const notifButton = root.querySelector('[data-browser-notif]');
  notificationPermission().then((state) => {
    if (state === 'granted' && notifButton.isConnected) notifButton.innerHTML = permissionLabel('Enabled');
  });
  notifButton.addEventListener('click', () => askBrowserPermission(notifButton));
  root.querySelectorAll('.set-switch').forEach((sw) => sw.addEventListener('click', () => flipSwitch(sw)));
  root.querySelectorAll('[data-speed]').forEach((chip) =>
    chip.addEventListener('click', () => {
      Prefs.set({ defaultSpeed: Number(chip.dataset.speed) });
      root.querySelectorAll('[data-speed]').forEach((c) => c.classList.toggle('active', c === chip));
    }),
  );
  root.querySelectorAll('[data-chord-detail]').forEach((chip) =>
    chip.addEventListener('click', () => {
      Prefs.set({ chordDetail: chip.dataset.chordDetail });
      root.querySelectorAll('[data-chord-detail]').forEach((c) => {
        c.classList.toggle('active', c === chip);
        c.setAttribute('aria-pressed', String(c === chip));
      });
    }),
  );
  on('[data-instrument]', () => Prefs.set({ instrument: 'piano' }));

  const updateButton = root.querySelector('[data-check-updates]');
  updateButton?.addEventListener('click', async () => {
    const content = updateButton.innerHTML;
    updateButton.disabled = true;
    updateButton.textContent = translate('Checking…');
    try {
      await checkForUpdates({ silent: false });
    } finally {
      updateButton.disabled = false;
      updateButton.innerHTML = content;
    }
  });
  const exportButton = root.querySelector('[data-export]');
  exportButton.addEventListener('click', () => exportData(exportButton));
  on('[data-delete]', deleteDialog);
}

// Shared with the profile page, which signs out without the toast. A failed call leaves the
// member signed in, and says nothing.
export async function logOut({ announce }) {
  try {
    await apiRequest('/api/auth/logout', { method: 'POST' });
  } catch {
    return false;
  }
  storageSet(StorageKeys.loggedOut, String(Date.now()));
  storageRemove(StorageKeys.meCache);
  AppState.user = null;
  if (announce) toast(translate('Logged out'));
  await goHome();
  return true;
}

// Home, drawn again even when it is already the current page (it shows who is signed in).
function goHome() {
  if (location.pathname + location.search === '/') return redraw();
  return navigate('/');
}

async function saveName(text) {
  try {
    const user = await apiRequest('/api/auth/me', { method: 'PATCH', json: { name: String(text).trim() } });
    AppState.user = withFavorites(user);
    storageSet(StorageKeys.meCache, JSON.stringify(AppState.user));
    toast(translate('Name updated'));
    await redraw();
  } catch (err) {
    toast(errorText(err), true);
  }
}

function passwordDialog() {
  const dialog = openModal(`<form class="set-dialog" data-password-form>
    <h3 class="set-dialog-title">${t('Change password')}</h3>
    <label class="set-field"><span>${t('Current password')}</span><input type="password" name="current" required autocomplete="current-password"></label>
    <label class="set-field"><span>${t('New password (min 6 chars)')}</span><input type="password" name="next" required minlength="${MIN_PASSWORD}" autocomplete="new-password"></label>
    <p class="set-error" role="alert" hidden></p>
    <div class="set-dialog-foot"><button type="button" class="btn-outline" data-close>${t('Cancel')}</button><button type="submit" class="btn">${t('Update')}</button></div>
  </form>`);
  const form = dialog.querySelector('form');
  const error = form.querySelector('.set-error');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!form.reportValidity()) return;
    const submit = form.querySelector('[type=submit]');
    submit.disabled = true;
    try {
      await apiRequest('/api/auth/me', {
        method: 'PATCH',
        json: { currentPassword: form.elements.current.value, password: form.elements.next.value },
      });
      toast(translate('Password updated'));
      dialog.remove();
    } catch (err) {
      error.textContent = errorText(err);
      error.hidden = false;
      submit.disabled = false;
    }
  });
  form.elements.current.focus();
  return dialog;
}

async function switchLanguage(code) {
  await chooseLanguage(code);
  await redraw();
}

async function askBrowserPermission(button) {
  const answer = await requestNotificationPermission();
  if (answer === 'granted') {
    notify('Selvaro', byLang('Notifications enabled!', 'Notifications activées !'));
    button.innerHTML = permissionLabel('Enabled');
    toast(byLang('Notifications enabled', 'Notifications activées'));
  } else if (answer === 'denied') {
    toast(
      byLang(
        'Denied — enable notifications for Selvaro in your system (or browser) settings, then try again.',
        'Refusé — activez les notifications pour Selvaro dans les réglages du système (ou du navigateur), puis réessayez.',
      ),
      true,
    );
  } else if (answer === 'unsupported') {
    toast(byLang('Notifications not supported here', 'Notifications non supportées ici'), true);
  } else {
    toast(`Permission: ${answer}`, true);
  }
}

function setSwitch(sw, value) {
  sw.classList.toggle('on', value);
  sw.setAttribute('aria-checked', String(value));
}

async function flipSwitch(sw) {
  const key = sw.dataset.pref;
  const value = !sw.classList.contains('on');
  setSwitch(sw, value);
  if (!value || !key.startsWith('notif')) {
    Prefs.set({ [key]: value });
    return;
  }
  const answer = await requestNotificationPermission();
  if (answer === 'granted') {
    Prefs.set({ [key]: true });
    announceNotificationSetting(key);
    return;
  }
  setSwitch(sw, false);
  if (answer === 'denied') {
    toast(
      byLang(
        'Notifications are blocked. Enable them in your system or browser settings.',
        'Les notifications sont bloquées. Activez-les dans les réglages de votre système ou navigateur.',
      ),
      true,
    );
  }
}

async function exportData(button) {
  const content = button.innerHTML;
  button.disabled = true;
  try {
    const list = await apiRequest('/api/songs');
    const ids = (Array.isArray(list) ? list : []).map((s) => s.id);
    const songs = await mapLimited(
      ids,
      EXPORT_PARALLEL,
      (id) => apiRequest(`/api/songs/${encodeURIComponent(id)}`),
      (done, total) => {
        button.textContent = `${translate('Export')} ${done}/${total}`;
      },
    );
    const text = exportDocument({ songs, playlists: AppState.playlists, prefs: Prefs.get() });
    offerDownload(text, EXPORT_FILE);
    toast(translate('Export downloaded'));
  } catch (err) {
    toast(`${translate('Export failed')}: ${errorText(err)}`, true);
  } finally {
    button.disabled = false;
    button.innerHTML = content;
  }
}

function offerDownload(text, name) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  a.remove();
  // Revoked later: the download reads the blob after the click has returned.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function deleteDialog() {
  const dialog = openModal(`<div class="set-dialog">
    <h3 class="set-dialog-title">${t('Delete account?')}</h3>
    <p class="set-dialog-text">${t('This permanently deletes your local account, favorites and playlists. Songs stay in the shared library.')}</p>
    <div class="set-dialog-foot"><button type="button" class="btn-outline" data-close>${t('Cancel')}</button><button type="button" class="btn-danger" data-confirm>${t(
      'Delete forever',
    )}</button></div>
  </div>`);
  const confirm = dialog.querySelector('[data-confirm]');
  confirm.addEventListener('click', async () => {
    confirm.disabled = true;
    try {
      await apiRequest('/api/auth/me', { method: 'DELETE' });
    } catch (err) {
      confirm.disabled = false;
      toast(errorText(err), true);
      return;
    }
    AppState.user = null;
    storageRemove(StorageKeys.meCache);
    storageSet(StorageKeys.loggedOut, String(Date.now()));
    dialog.remove();
    toast(translate('Account deleted'));
    await goHome();
  });
  return dialog;
}
