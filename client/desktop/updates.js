// Application updates inside the desktop window: a silent check shortly after start-up, an
// on-demand check from the settings page, and the dialog that downloads, verifies and installs
// a newer version through the host's updater. A plain browser has no updates.
import { byLang } from '../frame/lang.js';
import { escapeHtml, openModal, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import './updates.css';

export const SILENT_CHECK_DELAY_MS = 12_000;
export const FAILURE_MEMORY_MS = 30_000;
export const NOTES_LIMIT = 700;

// The release host of the shell's feed, for the page of the newest release that is offered when
// the automatic install fails. The host tells it; VITE_RELEASE_HOST is the interface's default.
export function releaseHost(g = globalThis) {
  let host = '';
  try {
    host = g.__SELVARO_INTERNALS__?.metadata?.releaseHost || '';
  } catch {
    host = '';
  }
  return String(host || import.meta.env?.VITE_RELEASE_HOST || '').replace(/\/+$/, '');
}

// Whether the system's package manager updates this installation (the host then has no updater).
export function updatesBySystem(g = globalThis) {
  try {
    return g.__SELVARO_INTERNALS__?.metadata?.updates === 'package-manager';
  } catch {
    return false;
  }
}

let updateFailureCount = 0;

function hostPart(name, g) {
  try {
    return g.__SELVARO__?.[name] ?? null;
  } catch {
    return null;
  }
}

// The host's updater explains its failures in English; these are the ones a player can meet,
// in French. Anything else is shown as the host wrote it.
const HOST_MESSAGES_FR = [
  [/^the release host did not answer: /, 'le serveur des mises à jour ne répond pas : '],
  [/^the release feed is not available \(HTTP (\d+)\)$/, 'la liste des versions est indisponible (HTTP $1)'],
  [/^the release feed is not (JSON|a JSON object)\b.*$/, 'la liste des versions est illisible'],
  [/^the release feed names an unreadable version$/, 'la liste des versions est illisible'],
  [/^the release (\S+) has no download for this computer /, 'la version $1 n’a pas de téléchargement pour cet ordinateur '],
  [/^the download does not match its signature$/, 'le téléchargement ne correspond pas à sa signature'],
  [/^the update was signed with another key$/, 'la mise à jour est signée avec une autre clé'],
  [/^the signature was made for another release .*$/, 'la signature est celle d’une autre version'],
  [/^the download failed \(HTTP (\d+)\)$/, 'le téléchargement a échoué (HTTP $1)'],
  [/^the download failed: /, 'le téléchargement a échoué : '],
  [/^the download was interrupted: /, 'le téléchargement a été interrompu : '],
  [/^the download was cut short$/, 'le téléchargement est incomplet'],
  [/^the download is larger than announced$/, 'le téléchargement est plus gros qu’annoncé'],
  [/^cannot write the download \(is the disk full\?\)$/, 'impossible d’enregistrer le téléchargement (le disque est-il plein ?)'],
  [/^this build has no update key$/, 'cette version de l’app n’a pas de clé de mise à jour'],
  [/^an update is already being installed$/, 'une mise à jour est déjà en cours d’installation'],
  [/^The update could not start; Selvaro stays on (\S+)$/, 'La mise à jour n’a pas pu démarrer ; Selvaro reste en version $1'],
  [/^the release feed is too large$/, 'la liste des versions est trop volumineuse'],
  [/^the release feed is nested too deeply$/, 'la liste des versions est illisible'],
  [/^the download is larger than the release can be$/, 'le téléchargement est plus gros qu’une version ne peut l’être'],
  [/^the version (\S+) is no longer offered; check for updates again$/, 'la version $1 n’est plus proposée ; vérifiez à nouveau les mises à jour'],
];

export function hostMessage(text) {
  const message = String(text ?? '');
  const match = HOST_MESSAGES_FR.find(([pattern]) => pattern.test(message));
  return match ? byLang(message, message.replace(match[0], match[1])) : message;
}

function messageOf(err) {
  return hostMessage(err?.message ?? (err == null ? '' : String(err)));
}

function noteFailure() {
  updateFailureCount += 1;
  setTimeout(() => {
    updateFailureCount = Math.max(0, updateFailureCount - 1);
  }, FAILURE_MEMORY_MS);
  return updateFailureCount;
}

// For tests: a page load starts with no failures remembered.
export function resetUpdateFailures() {
  updateFailureCount = 0;
}

export async function checkForUpdates({ silent = true } = {}, g = globalThis) {
  const updater = hostPart('updater', g);
  if (!updater) {
    if (!silent) {
      toast(byLang('Updates are only available in the desktop app.', 'Les mises à jour ne sont disponibles que dans l\'app de bureau.'), true);
    }
    return null;
  }
  let update;
  try {
    update = await updater.check();
    updateFailureCount = 0;
  } catch (err) {
    const count = noteFailure();
    if (silent) {
      if (count >= 2) {
        toast(
          byLang(
            'Update checks keep failing — check your internet connection.',
            'Les vérifications de mise à jour échouent — vérifiez votre connexion.',
          ),
          true,
        );
      }
    } else {
      const why = err?.message ? `: ${hostMessage(err.message)}` : '';
      toast(byLang('Could not check for updates', 'Impossible de vérifier les mises à jour') + why, true);
    }
    return null;
  }
  if (!update || !update.available) {
    if (!silent) toast(byLang('You\'re on the latest version 🎉', 'Vous avez la dernière version 🎉'));
    return null;
  }
  showUpdateDialog(update, g);
  return update;
}

export function scheduleUpdateCheck(g = globalThis) {
  if (!hostPart('updater', g)) return null;
  return setTimeout(() => {
    checkForUpdates({ silent: true }, g).catch(() => {});
  }, SILENT_CHECK_DELAY_MS);
}

// Escaped first, then cut to the limit (the box keeps the notes' line breaks).
export function releaseNotes(body) {
  const text = String(body ?? '').trim();
  return text ? escapeHtml(text).slice(0, NOTES_LIMIT) : '';
}

let openDialog = null;

export function showUpdateDialog(update, g = globalThis) {
  // One offer at a time: the silent check finding the version the player is already looking at
  // (or installing, from the settings page) leaves that dialog as it is.
  if (openDialog?.isConnected) return openDialog;
  const notes = releaseNotes(update.body);
  const dialog = openModal(`<div class="update-dialog">
    <h3 class="update-title">${icon('download', 16)}<span>${escapeHtml(byLang('Update available', 'Mise à jour disponible'))}</span></h3>
    <p class="update-line">${escapeHtml(byLang('Version', 'Version'))} <b>${escapeHtml(update.version)}</b> ${escapeHtml(
      byLang('is ready to install.', 'est prête à être installée.'),
    )}</p>
    ${notes ? `<div class="update-notes">${notes}</div>` : ''}
    <div class="update-progress" data-up-progress hidden>
      <div class="update-track"><div class="update-bar" data-up-bar style="width:0%"></div></div>
      <div class="update-status" data-up-status role="status"></div>
    </div>
    <div class="update-foot">
      <button type="button" class="btn-outline" data-up-later>${escapeHtml(byLang('Later', 'Plus tard'))}</button>
      <button type="button" class="btn" data-up-install>${escapeHtml(byLang('Install & Restart', 'Installer et redémarrer'))}</button>
    </div>
  </div>`);
  openDialog = dialog;
  dialog.querySelector('[data-up-later]').addEventListener('click', () => dialog.remove());
  dialog.querySelector('[data-up-install]').addEventListener('click', () => installUpdate(update, dialog, g));
  return dialog;
}

export async function installUpdate(update, dialog, g = globalThis) {
  const buttons = [dialog.querySelector('[data-up-later]'), dialog.querySelector('[data-up-install]')];
  const progress = dialog.querySelector('[data-up-progress]');
  const bar = dialog.querySelector('[data-up-bar]');
  const status = dialog.querySelector('[data-up-status]');
  for (const b of buttons) b.disabled = true;
  progress.hidden = false;
  let total = 0;
  let received = 0;
  const onEvent = (e) => {
    if (!e) return;
    if (e.event === 'Started') {
      total = Number(e.data?.contentLength) || 0;
      status.textContent = byLang('Downloading…', 'Téléchargement…');
    } else if (e.event === 'Progress') {
      received += Number(e.data?.chunkLength) || 0;
      if (total) bar.style.width = `${Math.min(100, Math.round((received / total) * 100))}%`;
    } else if (e.event === 'Finished') {
      bar.style.width = '100%';
      status.textContent = byLang('Installing…', 'Installation…');
    }
  };
  try {
    await update.downloadAndInstall(onEvent);
    status.textContent = byLang('Restarting…', 'Redémarrage…');
    const processApi = hostPart('process', g);
    if (typeof processApi?.relaunch === 'function') {
      await processApi.relaunch();
    } else {
      toast(byLang('Update installed — restart the app to finish.', 'Mise à jour installée — redémarrez l\'app pour terminer.'));
      dialog.remove();
    }
  } catch (err) {
    toast(`${byLang('Update failed', 'Échec de la mise à jour')}: ${messageOf(err)}`, true);
    const host = releaseHost(g);
    const link = host
      ? `<a href="${escapeHtml(host)}/releases/latest" target="_blank" rel="noopener noreferrer" class="update-fallback">${escapeHtml(
          byLang('Download the installer', 'Télécharger l’installateur'),
        )}</a>`
      : '';
    status.innerHTML = escapeHtml(byLang('Couldn’t install automatically. ', 'Installation auto impossible. ')) + link;
    for (const b of buttons) b.disabled = false;
  }
}
