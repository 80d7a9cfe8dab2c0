// Songs from online videos: the card that closes the search page's results (a request offer
// for members, the video search with its import buttons for administrators) and the import
// call itself, shared with the search page's pasted links.
import { AppState, apiRequest, isAdmin } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { escapeHtml, formatDuration, fromHtml, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { refreshSongs } from '../frame/songs.js';
import { navigate } from '../frame/navigation.js';

export const VIDEO_RESULTS_SHOWN = 8;
// The service makes one call to the platform, limited to 10 s, and writes one row; 30 s
// leaves that limit room to answer with its own message before ours would fire.
export const IMPORT_TIMEOUT_MS = 30_000;

export function searchVideos(text) {
  return apiRequest('/api/youtube/search?permissive=1&q=' + encodeURIComponent(text));
}

// The catalogue song for a video: the service answers the new song, or the one already made
// from it. The catalogue in memory is reloaded so the song page finds it.
export async function importVideo(videoId) {
  const song = await apiRequest('/api/youtube/import', { method: 'POST', json: { videoId }, timeoutMs: IMPORT_TIMEOUT_MS });
  await refreshSongs();
  return song;
}

// "1,234,567 views" in the interface's language grouping.
export function viewsText(views) {
  const n = Number(views);
  if (!Number.isFinite(n) || n <= 0) return '';
  return `${n.toLocaleString(currentLang() === 'fr' ? 'fr-FR' : 'en-US')}${byLang(n === 1 ? ' view' : ' views', n < 2 ? ' vue' : ' vues')}`;
}

function resultRow(video, index) {
  const parts = [video.channel ?? '', formatDuration(video.duration)];
  const views = viewsText(video.views);
  if (views) parts.push(views);
  const thumb = typeof video.thumbnail === 'string' && video.thumbnail
    ? `<img class="cover-thumb yt-result-thumb" alt="" loading="lazy" src="${escapeHtml(video.thumbnail)}">`
    : '';
  const action = video.imported
    ? `<span class="req-status approved" title="${escapeHtml(byLang('Already in your library', 'Déjà dans votre bibliothèque'))}">${icon('check', 12)}${escapeHtml(
        byLang('In library', 'Dans la bibliothèque'),
      )}</span>`
    : `<button type="button" class="btn-outline btn-sm yt-import" data-import="${index}">${icon('youtube', 14)}<span>${escapeHtml(
        byLang('Import & extract chords', 'Importer'),
      )}</span></button>`;
  return `<div class="st-row yt-row${video.imported ? ' yt-imported' : ''}" data-video="${index}">
    ${thumb}<span class="st-title"><span class="st-name">${escapeHtml(video.title)}</span><span class="st-artist">${escapeHtml(parts.join(' · '))}</span></span>
    ${action}</div>`;
}

// Disables the button while the import runs; on success opens the new song's page.
export async function runImport(button, videoId, { busyLabel, toastOnSuccess = true } = {}) {
  const label = button.innerHTML;
  button.disabled = true;
  button.innerHTML = `${icon('zap', 14)}<span>${escapeHtml(busyLabel)}</span>`;
  try {
    const song = await importVideo(videoId);
    if (toastOnSuccess) toast(byLang('Imported: ', 'Importé : ') + (song?.title ?? ''));
    navigate('/song/' + encodeURIComponent(String(song.id)));
    return song;
  } catch (err) {
    toast(err?.message || 'Import failed', true);
    if (button.isConnected) {
      button.disabled = false;
      button.innerHTML = label;
    }
    return null;
  }
}

function memberCard() {
  return fromHtml(`<div class="card yt-card">
    <h3>${escapeHtml(byLang('Can\u2019t find this worship song?', 'Vous ne trouvez pas ce chant ?'))}</h3>
    <p>${escapeHtml(byLang('Send a request. The Selvaro team will prepare and verify the piano chords.', 'Envoyez une demande. Notre équipe préparera et vérifiera les accords de piano.'))}</p>
    <a class="btn-outline" href="/requests">${icon('mail', 15)}<span>${escapeHtml(byLang('Request the song', 'Demander le chant'))}</span></a>
  </div>`);
}

export function videoSearchCard(text) {
  if (!isAdmin()) return memberCard();
  const card = fromHtml(`<div class="card yt-card">
    <div class="yt-card-head">
      <div><h3>${escapeHtml(byLang('Not in your library?', 'Pas dans votre bibliothèque ?'))}</h3>
      <p>${escapeHtml(byLang('Find it on YouTube and import it, then extract its chords on its page while the video plays.', 'Trouvez-la sur YouTube et importez-la, puis extrayez ses accords sur sa page pendant la lecture de la vidéo.'))}</p></div>
      <a class="btn-outline" href="/upload">${icon('upload', 15)}<span>${escapeHtml(byLang('Upload a file', 'Téléverser un fichier'))}</span></a>
    </div>
    <div class="yt-results" aria-live="polite"><p class="yt-note">${escapeHtml(byLang('Searching YouTube…', 'Recherche YouTube en cours…'))}</p></div>
  </div>`);
  const area = card.querySelector('.yt-results');
  const note = (message) => {
    area.innerHTML = `<p class="yt-note">${escapeHtml(message)}</p>`;
  };

  searchVideos(text).then(
    (answer) => {
      if (answer?.configured === false) return note(byLang('YouTube search not configured on the server.', 'Recherche YouTube non configurée côté serveur.'));
      const items = Array.isArray(answer?.items) ? answer.items.filter((v) => v && typeof v.videoId === 'string').slice(0, VIDEO_RESULTS_SHOWN) : [];
      if (!items.length) return note(byLang('No YouTube results.', 'Aucun résultat YouTube.'));
      area.innerHTML = items.map(resultRow).join('');
      area.addEventListener('click', (e) => {
        const button = e.target.closest?.('[data-import]');
        if (button) {
          e.stopPropagation();
          runImport(button, items[Number(button.dataset.import)].videoId, { busyLabel: byLang('Extracting chords…', 'Extraction…') });
          return;
        }
        const row = e.target.closest?.('.yt-imported');
        if (!row) return;
        // Opens the song when the catalogue in memory has it; otherwise there is nothing to open.
        const song = (AppState.songs ?? []).find((s) => s?.youtubeId === items[Number(row.dataset.video)].videoId);
        if (song) navigate('/song/' + encodeURIComponent(String(song.id)));
      });
    },
    (err) => note('⚠ ' + (err?.message ?? String(err))),
  );
  return card;
}
