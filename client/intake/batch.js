// Chords for every song imported from a video that has none yet: the administrator shares this
// tab's sound once, then each pending video plays in turn in a small player while its sound is
// recorded, analysed and stored on the video's own time line. One song at a time, all on the
// page's thread; the analysis yields, so the dialog stays responsive.
import './batch.css';
import { AppState } from '../frame/api.js';
import { byLang } from '../frame/lang.js';
import { loadSongs } from '../frame/songs.js';
import { escapeHtml, formatDuration, openModal, toast } from '../frame/ui.js';
import { loadYT } from '../player/media.js';
import { CAPTURE_MAX_S, captureLimit } from '../player/alignment.js';
import { analyzeRecording, storeAnalysis } from '../player/capture.js';
import { openTabAudio, tabCaptureSupported } from '../player/tab-audio.js';

const POLL_MS = 500;
const SAFETY_MS = 30_000;
const UNKNOWN_LENGTH_S = 300;
const STATUS_CHARS = 26;

export function pendingSongs(songs) {
  return (songs ?? []).filter((s) => s && s.youtubeId && s.hasChords !== true);
}

// Minutes the whole batch should take, for the dialog's promise to the user.
export function batchEstimate(songs) {
  const seconds = songs.reduce((sum, s) => sum + Math.min(Number(s.duration) > 0 ? Number(s.duration) : UNKNOWN_LENGTH_S, CAPTURE_MAX_S), 0);
  return Math.round(seconds / 60);
}

export const batchLimit = (song) => captureLimit(song.duration);

function setStatus(el, text, color) {
  if (!el) return;
  el.textContent = text;
  el.style.color = color;
}

// Plays one video from the start in `area` and records it from `capture` (an open tab-audio
// session). Resolves to {audio, anchor, videoEnd} (audio() gives the mono samples), or null when the song was skipped.
export function recordVideoAudio(YT, area, capture, song, statusEl, limit, stopped) {
  return new Promise((resolve) => {
    area.replaceChildren();
    const mount = area.ownerDocument.createElement('div');
    area.appendChild(mount);
    const recorder = capture.recorder(limit);
    let player = null;
    let startedAt = null;
    let firstPlay = null;
    let videoEnd = 0;
    let poll = 0;
    let safety = 0;
    let done = false;
    const now = () => performance.now();
    const videoTime = () => {
      try {
        const t = Number(player?.getCurrentTime());
        return Number.isFinite(t) ? t : null;
      } catch {
        return null;
      }
    };

    const finish = async (success) => {
      if (done) return;
      done = true;
      videoEnd = Math.max(videoEnd, videoTime() ?? 0);
      let playing = false;
      try {
        playing = player?.getPlayerState() === 1;
      } catch {
        // A player that failed to build has no state.
      }
      clearInterval(poll);
      clearTimeout(safety);
      try {
        if (recorder.recording) await recorder.stop();
        // A video still playing went on while the recorder was being stopped.
        if (playing) videoEnd += recorder.lag.stop / 1000;
      } catch (err) {
        console.error(err);
        success = false;
      }
      try {
        player?.destroy();
      } catch {
        // A player that failed to build has nothing to tear down.
      }
      if (!success || recorder.chunkCount < 1) return resolve(null);
      const anchor = firstPlay === null || startedAt === null ? 0 : Math.max(0, (firstPlay - startedAt) / 1000);
      resolve({ audio: recorder.audio, anchor, videoEnd });
    };

    poll = setInterval(() => {
      if (stopped()) return finish(recorder.chunkCount > 2);
      const t = videoTime() ?? 0;
      setStatus(statusEl, `▶ ${formatDuration(t)} / ${formatDuration(limit)}`, 'var(--foreground)');
      if (t >= limit - 0.4) finish(true);
    }, POLL_MS);
    safety = setTimeout(() => finish(recorder.chunkCount > 2), (limit + SAFETY_MS / 1000) * 1000);

    try {
      player = new YT.Player(mount, {
        videoId: song.youtubeId,
        width: '100%',
        height: '100%',
        playerVars: { playsinline: 1, rel: 0, origin: globalThis.location?.origin },
        events: {
          onReady: async () => {
            try {
              await recorder.start(1000);
              startedAt = now() - recorder.lag.start;
              player.playVideo();
            } catch (err) {
              console.error(err);
              finish(false);
            }
          },
          onStateChange: (e) => {
            if (e?.data === 1 && firstPlay === null) firstPlay = now();
            if (e?.data === 0) finish(true);
          },
          onError: () => finish(false),
        },
      });
    } catch (err) {
      console.error(err);
      finish(false);
    }
  });
}

// The recording turned into what is stored: beats on the video's time line, the limit as length.
export function analyzeCapture(audio, recording, limit) {
  return analyzeRecording(audio, { anchor: recording?.anchor ?? 0, videoEnd: recording?.videoEnd ?? 0, limit });
}

const b2 = (en, fr) => byLang(en, fr);

function dialogMarkup(songs, estimate) {
  const rows = songs
    .map(
      (s, i) => `<div class="batch-row" data-row="${i}"><span class="batch-title">${escapeHtml(s.title)}</span><span class="batch-status" data-status>${b2('waiting', 'en attente')}</span></div>`,
    )
    .join('');
  return `<h3 class="modal-title">${b2('Process all pending songs', 'Traiter toutes les chansons')} (${songs.length})</h3>
<p class="modal-text">${b2(
    `Pick <b>This tab</b> with <b>“Also share tab audio”</b> ONCE. Each video then plays and gets analyzed back-to-back (~${estimate} min total). Leave this tab open.`,
    `Choisissez <b>Cet onglet</b> avec <b>« Partager aussi l’audio »</b> UNE seule fois. Chaque vidéo sera ensuite jouée et analysée à la suite (~${estimate} min au total). Laissez l’onglet ouvert.`,
  )}</p>
<div class="batch-player" data-batch-player></div>
<div class="batch-list">${rows}</div>
<div class="modal-foot"><button type="button" class="btn-outline" data-batch-close>${b2('Close', 'Fermer')}</button><button type="button" class="btn" data-batch-start>${b2('Start', 'Démarrer')}</button></div>`;
}

function desktopDialogText(estimate) {
  return b2(
    `Each video plays and gets analyzed back-to-back while Selvaro listens to this window (~${estimate} min total). Leave this window open.`,
    `Chaque vidéo sera jouée et analysée à la suite pendant que Selvaro écoute cette fenêtre (~${estimate} min au total). Laissez la fenêtre ouverte.`,
  );
}

// The administrators' "Process all": opens the dialog and, once started, runs the batch.
// Resolves when the dialog closes without a batch, or when the batch ends, to
// {processed, total} (null when nothing was started).
export async function processPendingSongs({ hostWindow = Boolean(globalThis.__SELVARO_INTERNALS__) } = {}) {
  const songs = pendingSongs(await loadSongs().catch(() => AppState.songs));
  if (!songs.length) {
    toast(b2('No songs waiting for chords', 'Aucune chanson en attente'));
    return null;
  }
  if (!(await tabCaptureSupported())) {
    toast(b2('Use Chrome or Edge on desktop for batch processing', 'Utilisez Chrome ou Edge sur ordinateur'), true);
    return null;
  }
  const estimate = batchEstimate(songs);
  let close = () => {};
  const backdrop = openModal(dialogMarkup(songs, estimate), { onClose: () => close() });
  backdrop.querySelector('.modal').classList.add('batch-dialog');
  if (hostWindow) backdrop.querySelector('.modal-text').innerHTML = desktopDialogText(estimate);
  const area = backdrop.querySelector('[data-batch-player]');
  const startBtn = backdrop.querySelector('[data-batch-start]');
  const closeBtn = backdrop.querySelector('[data-batch-close]');
  const statusOf = (i) => backdrop.querySelector(`[data-row="${i}"] [data-status]`);
  let stop = false;
  // However the dialog goes away (its button, a click beside it, or the page removing it),
  // the batch ends after the song in progress.
  const stopped = () => stop || !backdrop.isConnected;

  return new Promise((resolve) => {
    let running = false;
    close = () => {
      stop = true;
      backdrop.remove();
      if (!running) resolve(null);
    };
    closeBtn.addEventListener('click', () => close());
    startBtn.addEventListener('click', async () => {
      startBtn.disabled = true;
      let capture;
      try {
        capture = await openTabAudio();
      } catch {
        toast(b2('Capture cancelled', 'Capture annulée'), true);
        startBtn.disabled = false;
        return;
      }
      if (!capture.hasAudio) {
        capture.close();
        toast(b2('Tab audio was not shared — tick “Also share tab audio”', '« Partager aussi l’audio » n’était pas coché'), true);
        startBtn.disabled = false;
        return;
      }
      // Closed while the sharing prompt was open: nothing to run, the promise is settled.
      if (stopped()) {
        capture.close();
        return;
      }
      running = true;
      capture.onEnded(() => {
        stop = true;
      });
      resolve(await runBatch(songs, { area, capture, statusOf, stopped }));
      capture.close();
      if (closeBtn.isConnected) closeBtn.textContent = b2('Done ✓', 'Fermer ✓');
    });
  });
}

async function runBatch(songs, { area, capture, statusOf, stopped }) {
  let processed = 0;
  let YT = null;
  try {
    YT = await loadYT();
  } catch (err) {
    toast(err?.message ?? String(err), true);
  }
  for (let i = 0; YT && i < songs.length && !stopped(); i++) {
    const song = songs[i];
    const status = statusOf(i);
    setStatus(status, '▶ 0:00', 'var(--foreground)');
    status?.parentElement?.scrollIntoView?.({ block: 'nearest' });
    const limit = batchLimit(song);
    try {
      const recording = await recordVideoAudio(YT, area, capture, song, status, limit, stopped);
      if (!recording) {
        setStatus(status, b2('✗ skipped', '✗ ignorée'), '');
        continue;
      }
      setStatus(status, b2('analyzing…', 'analyse…'), 'var(--foreground)');
      const analysis = await analyzeCapture(recording.audio(), recording, limit);
      await storeAnalysis(song.id, analysis);
      setStatus(status, `✓ ${analysis.key ?? '—'} · ${Math.round(Number(analysis.bpm) || 0)} BPM`, 'var(--success)');
      processed++;
    } catch (err) {
      console.error(err);
      setStatus(status, `✗ ${String(err?.message ?? err)}`.slice(0, STATUS_CHARS), '#fca5a5');
    }
  }
  area.replaceChildren();
  toast(b2(`Done: ${processed}/${songs.length} songs processed`, `Terminé : ${processed}/${songs.length} chansons traitées`));
  return { processed, total: songs.length };
}
