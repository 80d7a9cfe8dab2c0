import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLang } from '../frame/lang.js';
import { checkForUpdates, hostMessage, resetUpdateFailures, scheduleUpdateCheck, showUpdateDialog } from './updates.js';

const toasts = () => [...document.querySelectorAll('#toast-root .toast')].map((t) => [t.textContent, t.classList.contains('error')]);

// The host's updater and process modules; `install(onEvent)` plays the download.
function hostGlobal({ check, install = async () => {}, relaunch } = {}) {
  const update = { version: '8.1.0', body: 'Faster chords', available: true, downloadAndInstall: vi.fn(install) };
  return {
    update,
    g: {
      __SELVARO__: {
        updater: { check: vi.fn(check ?? (async () => update)) },
        ...(relaunch ? { process: { relaunch } } : {}),
      },
      __SELVARO_INTERNALS__: { metadata: { releaseHost: 'https://releases.example.org/' } },
    },
  };
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  setLang('en');
  resetUpdateFailures();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('checkForUpdates', () => {
  it.each([
    ['no updater, on demand', {}, false, [['Updates are only available in the desktop app.', true]]],
    ['no updater, silent', {}, true, []],
    ['same version, on demand', hostGlobal({ check: async () => null }).g, false, [['You\'re on the latest version 🎉', false]]],
    ['not available, silent', hostGlobal({ check: async () => ({ available: false }) }).g, true, []],
    ['failure, on demand', hostGlobal({ check: async () => Promise.reject(new Error('feed is not JSON')) }).g, false, [['Could not check for updates: feed is not JSON', true]]],
    ['one failure, silent', hostGlobal({ check: async () => Promise.reject(new Error('x')) }).g, true, []],
  ])('%s', async (_name, g, silent, expected) => {
    expect(await checkForUpdates({ silent }, g)).toBeNull();
    expect(toasts()).toEqual(expected);
    expect(document.querySelector('[data-up-install]')).toBeNull();
  });

  it('a silent failure within 30 s of another says the checks keep failing', async () => {
    vi.useFakeTimers();
    const { g } = hostGlobal({ check: async () => Promise.reject(new Error('offline')) });
    await checkForUpdates({ silent: false }, g);
    await checkForUpdates({ silent: true }, g);
    expect(toasts().map(([text]) => text)).toEqual([
      'Could not check for updates: offline',
      'Update checks keep failing — check your internet connection.',
    ]);
    await vi.advanceTimersByTimeAsync(30_000);
    document.getElementById('toast-root').replaceChildren();
    await checkForUpdates({ silent: true }, g);
    expect(toasts()).toEqual([]);
  });

  it('the silent check runs 12 s after start-up, and offers a newer version', async () => {
    vi.useFakeTimers();
    const { g } = hostGlobal();
    scheduleUpdateCheck(g);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(g.__SELVARO__.updater.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(document.querySelector('.update-line').textContent).toBe('Version 8.1.0 is ready to install.');
    expect(scheduleUpdateCheck({})).toBeNull();
  });
});

it.each([
  ['the download does not match its signature', 'le téléchargement ne correspond pas à sa signature'],
  ['the release feed is not available (HTTP 404)', 'la liste des versions est indisponible (HTTP 404)'],
  ['the release host did not answer: Connection refused', 'le serveur des mises à jour ne répond pas : Connection refused'],
  ['the release 9.0.0 has no download for this computer (linux-x86_64)', 'la version 9.0.0 n’a pas de téléchargement pour cet ordinateur (linux-x86_64)'],
  ['The update could not start; Selvaro stays on 8.0.0', 'La mise à jour n’a pas pu démarrer ; Selvaro reste en version 8.0.0'],
  ['the version 8.1.0 is no longer offered; check for updates again', 'la version 8.1.0 n’est plus proposée ; vérifiez à nouveau les mises à jour'],
  ['something new', 'something new'],
])('the host\'s message "%s" in French', (english, french) => {
  expect(hostMessage(english)).toBe(english);
  setLang('fr');
  expect(hostMessage(english)).toBe(french);
});

describe('the update dialog', () => {
  it('shows escaped notes cut to 700 characters; Later closes it', () => {
    const notes = '<b>' + 'x'.repeat(1000);
    showUpdateDialog({ version: '<9>', body: `  ${notes}  `, available: true });
    const box = document.querySelector('.update-notes');
    expect(box.innerHTML).toBe(('&lt;b&gt;' + 'x'.repeat(1000)).slice(0, 700));
    expect(document.querySelector('.update-line b').textContent).toBe('<9>');
    expect(document.querySelector('[data-up-progress]').hidden).toBe(true);
    document.querySelector('[data-up-later]').click();
    expect(document.querySelector('.modal')).toBeNull();
    showUpdateDialog({ version: '9', body: '   ' });
    expect(document.querySelector('.update-notes')).toBeNull();
  });

  it('a check that finds the update already offered leaves the open dialog alone', async () => {
    const { g } = hostGlobal();
    await checkForUpdates({ silent: false }, g);
    document.querySelector('[data-up-install]').disabled = true; // as during an install
    await checkForUpdates({ silent: true }, g);
    expect(document.querySelectorAll('.update-dialog')).toHaveLength(1);
    expect(document.querySelector('[data-up-install]').disabled).toBe(true);
  });

  // Each case plays events into the callback, then the install ends as `outcome` says.
  it.each([
    [
      'progress with a length, then the host ends the process',
      [{ event: 'Started', data: { contentLength: 400 } }, { event: 'Progress', data: { chunkLength: 100 } }, { event: 'Progress', data: { chunkLength: 33 } }],
      'pending',
      { width: '33%', status: 'Downloading…' },
    ],
    [
      'no content length: the bar waits for Finished',
      [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 100 } }, null, { event: 'Finished' }],
      'pending',
      { width: '100%', status: 'Installing…' },
    ],
    ['more bytes than announced stay at 100 %', [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 50 } }], 'pending', { width: '100%' }],
  ])('%s', async (_name, events, _outcome, expected) => {
    const { update, g } = hostGlobal({ install: (onEvent) => (events.forEach((e) => onEvent(e)), new Promise(() => {})) });
    const dialog = showUpdateDialog(update, g);
    dialog.querySelector('[data-up-install]').click();
    await Promise.resolve();
    expect(dialog.querySelector('[data-up-progress]').hidden).toBe(false);
    expect(dialog.querySelector('[data-up-install]').disabled).toBe(true);
    expect(dialog.querySelector('[data-up-later]').disabled).toBe(true);
    expect(dialog.querySelector('[data-up-bar]').style.width).toBe(expected.width);
    if (expected.status) expect(dialog.querySelector('[data-up-status]').textContent).toBe(expected.status);
  });

  it('a failed install names the error, offers the release page and enables both buttons', async () => {
    setLang('fr');
    const { update, g } = hostGlobal({ install: async () => Promise.reject(new Error('the download does not match its signature')) });
    const dialog = showUpdateDialog(update, g);
    dialog.querySelector('[data-up-install]').click();
    await vi.waitFor(() => expect(toasts()).toEqual([['Échec de la mise à jour: le téléchargement ne correspond pas à sa signature', true]]));
    const link = dialog.querySelector('[data-up-status] a');
    expect(dialog.querySelector('[data-up-status]').textContent).toBe('Installation auto impossible. Télécharger l’installateur');
    expect([link.getAttribute('href'), link.target, link.rel]).toEqual(['https://releases.example.org/releases/latest', '_blank', 'noopener noreferrer']);
    expect(dialog.querySelector('[data-up-install]').disabled).toBe(false);
    expect(dialog.querySelector('[data-up-later]').disabled).toBe(false);
  });

  it('after an install the host did not end, restarts through the process module or says to restart', async () => {
    const relaunch = vi.fn(async () => {});
    const withProcess = hostGlobal({ relaunch });
    const dialog = showUpdateDialog(withProcess.update, withProcess.g);
    dialog.querySelector('[data-up-install]').click();
    await vi.waitFor(() => expect(relaunch).toHaveBeenCalled());
    expect(dialog.querySelector('[data-up-status]').textContent).toBe('Restarting…');
    dialog.remove();

    const without = hostGlobal();
    const second = showUpdateDialog(without.update, without.g);
    second.querySelector('[data-up-install]').click();
    await vi.waitFor(() => expect(second.isConnected).toBe(false));
    expect(toasts()).toEqual([['Update installed — restart the app to finish.', false]]);
  });
});
