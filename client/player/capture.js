// Chords for a song that lives only as an online video: its sound is recorded while the video
// plays from the start, analysed, and the beats are moved onto the video's own time line. Loaded
// when an administrator starts a capture, with the analysis engine's module.
import { Analyzer } from '../../engine/js/analyzer.js';
import { apiRequest } from '../frame/api.js';
import { chordVocabulary } from '../frame/stores.js';
import { byLang } from '../frame/lang.js';
import { formatDuration, openModal, toast } from '../frame/ui.js';
import { redraw } from '../frame/navigation.js';
import { isDesktopHost } from '../desktop/host.js';
import { alignedAnalysis, captureLimit, captureOffset } from './alignment.js';
import { openTabAudio, tabCaptureSupported } from './tab-audio.js';

const POLL_MS = 500;

// Analyses a recording (its mono samples, or the promise of them) and places it on the video's
// time line: the shared tail of both capture flows.
export async function analyzeRecording(recording, { anchor = 0, videoEnd = 0, limit }) {
  const { mono, sampleRate } = await recording;
  const result = await Analyzer.analyze(mono, sampleRate, { vocabulary: chordVocabulary() });
  const lead = captureOffset(mono, sampleRate, mono.length / sampleRate, videoEnd, anchor);

  return alignedAnalysis(result, lead, limit);
}

export const storeAnalysis = (songId, analysis) =>
  apiRequest(`/api/songs/${encodeURIComponent(songId)}`, { method: 'PATCH', json: { analysis } });

const b2 = (en, fr) => byLang(en, fr);

function introDialog() {
  return new Promise((resolve) => {
    const backdrop = openModal(`<h3 class="modal-title">${b2('Extract chords from this video', 'Extraire les accords de la vidéo')}</h3>
<p class="modal-text">${isDesktopHost() ? b2(
      'The video plays once from the start while Selvaro listens to this window and detects the chords — aligned to the exact moment they sound in the video.',
      'La vidéo sera jouée une fois du début à la fin pendant que Selvaro écoute cette fenêtre et détecte les accords, calés sur le temps exact de la vidéo.',
    ) : b2(
      'Your browser will ask you to share a tab: pick <b>This tab</b> and turn on <b>Also share tab audio</b>. The video then plays once from the start while Selvaro listens and detects the chords — aligned to the exact moment they sound in the video.',
      'Votre navigateur va demander de partager un onglet : choisissez <b>Cet onglet</b> et activez <b>Partager aussi l’audio de l’onglet</b>. La vidéo sera jouée une fois du début à la fin pendant que Selvaro écoute et détecte les accords, calés sur le temps exact de la vidéo.',
    )}</p>
<div class="modal-foot"><button type="button" class="btn-outline" data-close>${b2('Cancel', 'Annuler')}</button><button type="button" class="btn" data-start-cap>${b2('Start listening', 'Démarrer l’écoute')}</button></div>`);
    const closed = new MutationObserver(() => {
      if (!backdrop.isConnected) {
        closed.disconnect();
        resolve(false);
      }
    });
    closed.observe(backdrop.parentNode, { childList: true });
    backdrop.querySelector('[data-start-cap]').addEventListener('click', () => {
      closed.disconnect();
      backdrop.remove();
      resolve(true);
    });
  });
}

function capturePanel(limit) {
  const panel = document.createElement('div');
  panel.className = 'cap-hud';
  panel.innerHTML = `<span class="rec-dot"></span><span data-cap-text></span><button type="button" class="btn-outline" data-stopcap>${b2('Finish now', 'Terminer')}</button>`;
  const text = panel.querySelector('[data-cap-text]');
  const show = (pos) => {
    text.textContent = `${b2('Listening', 'Écoute')}… ${formatDuration(pos)} / ${formatDuration(limit)}`;
  };
  show(0);
  document.body.appendChild(panel);
  return { panel, show };
}

// The capture flow of the song page. `page()` answers the open page's state, so a closed page
// ends the recording; what was recorded is still analysed and stored for its song.
export async function captureFromVideo(s, { page }) {
  const media = s?.clock?.media;
  if (!s?.song?.youtubeId || !media || !('_yt' in media)) {
    toast(b2('Open the YouTube song first', 'Ouvrez d’abord la chanson YouTube'), true);
    return;
  }
  if (!(await tabCaptureSupported())) {
    toast(b2('Tab capture is not supported in this browser — use Chrome or Edge on desktop', 'La capture d’onglet n’est pas prise en charge ici — utilisez Chrome ou Edge sur ordinateur'), true);
    return;
  }
  if (!(await introDialog())) return;

  let session;
  try {
    session = await openTabAudio();
  } catch (err) {
    if (err?.name !== 'CaptureCancelled') console.error(err);
    toast(b2('Capture cancelled', 'Capture annulée'), true);
    return;
  }
  if (!session.hasAudio) {
    session.close();
    toast(b2('Tab audio was not shared — tick “Also share tab audio” and try again', '« Partager aussi l’audio » n’était pas coché — réessayez'), true);
    return;
  }

  const song = s.song;
  const limit = captureLimit(media.duration, song.duration);
  let recorder;
  let t0;
  try {
    recorder = session.recorder(limit);
  } catch (err) {
    session.close();
    toast(`${b2('Analysis failed: ', 'Échec de l’analyse : ')}${err?.message ?? err}`, true);
    return;
  }
  let firstPlay = null;
  let videoEnd = 0;
  const { panel, show } = capturePanel(limit);
  const position = () => {
    try {
      return Number(media.currentTime) || 0;
    } catch {
      return 0;
    }
  };
  // A buffering video counts as "not paused" but sounds nothing yet: only playing counts.
  const playing = () => {
    try {
      return media._yt ? media._yt.getPlayerState() === 1 : !media.paused;
    } catch {
      return !media.paused;
    }
  };
  const onPlay = () => {
    firstPlay ??= performance.now();
  };
  let stopping = null;
  let stopRequested;
  const stopped = new Promise((resolve) => {
    stopRequested = resolve;
  });
  let playingAtStop = false;
  const stop = () => {
    videoEnd = Math.max(videoEnd, position());
    if (!stopping) {
      playingAtStop = playing() && !media.ended;
      stopping = recorder.stop();
      stopRequested(stopping);
    }
    return stopping;
  };
  panel.querySelector('[data-stopcap]').addEventListener('click', () => stop());
  session.onEnded(() => stop());

  let poll = 0;
  try {
    await recorder.start(1000);
    // The recording's time 0.
    t0 = performance.now() - recorder.lag.start;
    media.addEventListener?.('playing', onPlay);
    media.currentTime = 0;
    await media.play();
    poll = setInterval(() => {
      if (page() !== s) return stop();
      if (firstPlay === null && playing()) firstPlay = performance.now();
      const pos = position();
      show(pos);
      if (pos >= limit - 0.4 || media.ended) stop();
    }, POLL_MS);
    await stopped;
  } catch (err) {
    clearInterval(poll);
    panel.remove();
    session.close();
    console.error(err);
    toast(`${b2('Analysis failed: ', 'Échec de l’analyse : ')}${err?.message ?? err}`, true);
    return;
  }

  clearInterval(poll);
  // A video still playing went on while the recorder was being stopped.
  if (playingAtStop) videoEnd += recorder.lag.stop / 1000;
  media.removeEventListener?.('playing', onPlay);
  panel.remove();
  session.close();
  try {
    media.pause();
  } catch {
    // The page may have destroyed its player already.
  }
  toast(b2('Detecting chords…', 'Analyse des accords…'));
  try {
    const anchor = firstPlay === null ? 0 : Math.max(0, (firstPlay - t0) / 1000);
    const analysis = await analyzeRecording(recorder.audio(), { anchor, videoEnd, limit });
    await storeAnalysis(song.id, analysis);
  } catch (err) {
    console.error(err);
    toast(`${b2('Analysis failed: ', 'Échec de l’analyse : ')}${err?.message ?? err}`, true);
    return;
  }
  toast(b2('Chords extracted and synced to the video ✓', 'Accords extraits et synchronisés à la vidéo ✓'));
  if (page() === s) await redraw();
}

