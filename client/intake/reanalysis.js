// Analysing a song again from its stored recording, in this page with the analysis engine: one
// song from its page's menu, or every uploaded song from the administration panel. Each song's
// new analysis is stored whole in one call, so a page closed at any moment leaves each song either
// re-analysed or as it was. The catalogue run is remembered by the service, which tells the page
// the next song still waiting: coming back resumes where the run stopped.
import { Analyzer } from '../../engine/js/analyzer.js';
import { apiRequest } from '../frame/api.js';
import { redraw } from '../frame/navigation.js';
import { refreshSongs } from '../frame/songs.js';
import { byLang, countWords, dateText } from '../frame/lang.js';
import { chordVocabulary } from '../frame/stores.js';
import { escapeHtml, fromHtml, openModal, toast } from '../frame/ui.js';
import { audioAddress } from '../player/media.js';
import { decodeToMono } from './decode.js';
import './reanalysis.css';

const b2 = (en, fr) => escapeHtml(byLang(en, fr));
const errorText = (err) => (typeof err?.message === 'string' && err.message ? err.message : String(err));

export const NO_MUSIC = () => byLang('No music found in this recording', 'Aucune musique trouvée dans cet enregistrement');

const vocabularyName = (vocabulary) =>
  vocabulary === 'standard'
    ? byLang('Simple (triads and sevenths)', 'Simple (accords parfaits et septièmes)')
    : byLang('Detailed (sevenths, sus, slash bass)', 'Détaillé (septièmes, sus, accords sur basse)');

// The song's recording, decoded and analysed; `onProgress(0..1)`. Throws with a message for the
// administrator when the recording cannot be read.
export async function analyseRecording(song, vocabulary, onProgress = () => {}) {
  let res;
  try {
    res = await fetch(audioAddress(song.audioUrl), { credentials: 'include' });
  } catch {
    throw new Error(byLang('The recording could not be fetched: the service did not answer.', 'L’enregistrement n’a pas pu être récupéré : le service n’a pas répondu.'));
  }
  if (!res.ok) {
    throw new Error(byLang(`The recording could not be fetched (${res.status}).`, `L’enregistrement n’a pas pu être récupéré (${res.status}).`));
  }
  onProgress(0.03);
  const { mono, sampleRate } = await decodeToMono(await res.blob());
  onProgress(0.05);
  return Analyzer.analyze(mono, sampleRate, (p) => onProgress(0.05 + 0.95 * p), { vocabulary });
}

export const storeAnalysis = (songId, analysis) =>
  apiRequest(`/api/songs/${encodeURIComponent(songId)}`, { method: 'PATCH', json: { analysis } });

const bar = () => '<div class="ra-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div class="ra-fill"></div></div>';
function setBar(el, fraction) {
  const percent = Math.max(0, Math.min(100, Math.round(fraction * 100)));
  el.querySelector('.ra-fill').style.width = `${percent}%`;
  el.setAttribute('aria-valuenow', String(percent));
  return percent;
}

// ---- One song, from its page ----

// The song page's "Re-analyse from the recording": a warning first, then the analysis with its
// progress in the dialog. `onSaved(updated)` runs once the new analysis is stored.
export function reanalyseSongDialog(song, { onSaved } = {}) {
  const vocabulary = chordVocabulary();
  const modal = openModal(`<div class="ra-dialog">
    <h3 class="modal-title">${b2('Re-analyse from the recording', 'Ré-analyser depuis l’enregistrement')}</h3>
    <p class="modal-text">${b2(
      'The beats, chords, key, tempo and meter are detected again from this song’s recording. Chords edited by hand and corrected details are replaced.',
      'Les temps, accords, tonalité, tempo et mesure sont détectés à nouveau depuis l’enregistrement. Les accords modifiés à la main et les détails corrigés sont remplacés.',
    )}</p>
    <p class="ra-note">${b2('Chord detail', 'Détail des accords')}: ${escapeHtml(vocabularyName(vocabulary))}</p>
    <div class="ra-progress" hidden>${bar()}<p class="ra-label" aria-live="polite"></p></div>
    <p class="form-err" role="alert"></p>
    <div class="modal-foot">
      <button type="button" class="btn-outline" data-close>${b2('Cancel', 'Annuler')}</button>
      <button type="button" class="btn" data-reanalyse>${b2('Re-analyse', 'Ré-analyser')}</button>
    </div></div>`);
  const start = modal.querySelector('[data-reanalyse]');
  const progress = modal.querySelector('.ra-progress');
  const label = modal.querySelector('.ra-label');
  const error = modal.querySelector('.form-err');
  const foot = modal.querySelector('.modal-foot');
  let result = null;

  const store = async () => {
    start.disabled = true;
    label.textContent = byLang('Saving…', 'Enregistrement de l’analyse…');
    try {
      const updated = await storeAnalysis(song.id, result);
      modal.remove();
      toast(byLang('Song re-analysed', 'Chanson ré-analysée'));
      onSaved?.(updated);
    } catch (err) {
      error.textContent = errorText(err);
      start.disabled = false;
    }
  };

  start.addEventListener('click', async () => {
    if (start.disabled) return;
    if (result) return store();
    start.disabled = true;
    error.textContent = '';
    progress.hidden = false;
    const detecting = byLang('Detecting beats and chords…', 'Détection des temps et des accords…');
    try {
      result = await analyseRecording(song, vocabulary, (p) => {
        label.textContent = `${detecting} ${setBar(progress.querySelector('.ra-bar'), p)}%`;
      });
    } catch (err) {
      console.error(err);
      error.textContent = errorText(err);
      progress.hidden = true;
      start.disabled = false;
      return;
    }
    if (!modal.isConnected) return;
    if (result.noMusic) {
      // Silence would replace the song's chords with nothing: only on a second, explicit press.
      label.textContent = NO_MUSIC();
      start.textContent = byLang('Save anyway', 'Enregistrer quand même');
      foot.querySelector('[data-close]').textContent = byLang('Keep the current chords', 'Garder les accords actuels');
      start.disabled = false;
      return;
    }
    await store();
  });
  return modal;
}

// ---- Every uploaded song, from the administration panel ----

const readState = () => apiRequest('/api/admin/reanalysis');

function summary(state) {
  const { run, total, done, failures } = state;
  const counts = byLang(`${done} of ${total} songs re-analysed`, `${done} chansons ré-analysées sur ${total}`);
  const failed = failures.length ? ` · ${countWords(failures.length, 'failed', 'failed', 'en échec', 'en échec')}` : '';
  if (!run) return '';
  if (run.finishedAt !== null) {
    return `${byLang('Last run', 'Dernière passe')} (${dateText(run.finishedAt)}): ${counts}${failed}`;
  }
  return `${counts}${failed}`;
}

function failuresHtml(failures) {
  if (!failures.length) return '';
  return `<ul class="ra-failures">${failures
    .map((f) => `<li><a href="/song/${encodeURIComponent(f.id)}">${escapeHtml(f.title)}</a> — ${escapeHtml(f.error)}</li>`)
    .join('')}</ul>`;
}

// The panel's card: the run's state, its progress and its buttons. Returns the element; it runs
// the songs itself once started, and stops between songs when it leaves the page.
export function reanalysisCard() {
  const card = fromHtml(`<div class="card ra-card" data-reanalysis>
    <div class="ra-head"><h3>${b2('Re-analyse all uploaded songs', 'Ré-analyser toutes les chansons importées')}</h3></div>
    <p class="ra-text">${b2(
      'Every song with a recording is analysed again in this page, one at a time, with the chord detail of your settings. Chords edited by hand are replaced. You can close the page at any time: each finished song is kept and the run resumes here.',
      'Chaque chanson avec un enregistrement est analysée à nouveau dans cette page, une à la fois, avec le détail des accords de vos réglages. Les accords modifiés à la main sont remplacés. Vous pouvez fermer la page à tout moment : chaque chanson terminée est gardée et la passe reprend ici.',
    )}</p>
    <div class="ra-progress" hidden>${bar()}<p class="ra-label" aria-live="polite"></p></div>
    <p class="ra-summary"></p>
    <div class="ra-failure-list"></div>
    <p class="form-err" role="alert"></p>
    <div class="ra-actions"></div>
  </div>`);
  const progress = card.querySelector('.ra-progress');
  const label = card.querySelector('.ra-label');
  const actions = card.querySelector('.ra-actions');
  const error = card.querySelector('.form-err');
  let running = false;
  let pausing = false;

  const draw = (state) => {
    card.querySelector('.ra-summary').textContent = summary(state);
    card.querySelector('.ra-failure-list').innerHTML = failuresHtml(state.failures);
    const open = state.run && state.run.finishedAt === null;
    const total = Math.max(1, state.total);
    progress.hidden = !open;
    if (open) setBar(progress.querySelector('.ra-bar'), (state.done + state.failures.length) / total);
    if (running) {
      actions.innerHTML = `<button type="button" class="btn-outline" data-ra-pause>${b2('Pause', 'Pause')}</button>`;
    } else if (open) {
      label.textContent = `${byLang('Paused', 'En pause')} — ${byLang('Chord detail', 'Détail des accords')}: ${vocabularyName(state.run.vocabulary)}`;
      actions.innerHTML = `<button type="button" class="btn" data-ra-resume>${b2('Resume', 'Reprendre')}</button>
        <button type="button" class="btn-outline" data-ra-end>${b2('End this run', 'Terminer cette passe')}</button>`;
    } else {
      actions.innerHTML = `<button type="button" class="btn" data-ra-start>${b2('Start the re-analysis', 'Lancer la ré-analyse')}</button>`;
    }
  };

  const run = async (state) => {
    running = true;
    pausing = false;
    error.textContent = '';
    draw(state);
    let last = null;
    let changed = false;
    try {
      while (state.next && !pausing && card.isConnected) {
        const song = state.next;
        // The same song twice means its result was not taken: stop rather than go round.
        if (last === song.id) throw new Error(byLang('The service did not take the last song’s result.', 'Le service n’a pas pris le résultat de la dernière chanson.'));
        last = song.id;
        const total = Math.max(1, state.total);
        const finished = state.done + state.failures.length;
        const analysing = byLang(`Analysing “${song.title}”…`, `Analyse de « ${song.title} »…`);
        label.textContent = analysing;
        let result = null;
        let failure = null;
        try {
          result = await analyseRecording(song, state.run.vocabulary, (p) => {
            setBar(progress.querySelector('.ra-bar'), (finished + p) / total);
            if (!pausing) label.textContent = `${analysing} ${Math.round(p * 100)}%`;
          });
          if (result.noMusic) failure = NO_MUSIC();
        } catch (err) {
          console.error(err);
          failure = errorText(err);
        }
        if (!card.isConnected) return;
        let stored = false;
        if (failure) {
          try {
            state = await apiRequest('/api/admin/reanalysis/failures', { method: 'POST', json: { songId: song.id, error: failure } });
          } catch (err) {
            // Deleted meanwhile: the run no longer counts it.
            if (err?.status !== 404) throw err;
            state = await readState();
          }
        } else {
          try {
            await storeAnalysis(song.id, result);
            stored = true;
          } catch (err) {
            if (err?.status !== 400 && err?.status !== 404) throw err;
            await apiRequest('/api/admin/reanalysis/failures', { method: 'POST', json: { songId: song.id, error: errorText(err) } }).catch((e) => {
              if (e?.status !== 404) throw e;
            });
          }
          state = await readState();
        }
        changed ||= stored;
        draw(state);
      }
      if (!state.next) {
        state = await readState();
        toast(byLang('Re-analysis finished', 'Ré-analyse terminée'));
      }
    } catch (err) {
      error.textContent = errorText(err);
      state = await readState().catch(() => state);
    } finally {
      running = false;
    }
    if (!card.isConnected) return;
    draw(state);
    // The catalogue below shows the songs' new keys and tempi: the page is drawn again from the
    // fresh list, and the card from the run's state.
    if (changed) {
      await Promise.resolve(refreshSongs()).catch(() => {});
      if (card.isConnected) await redraw();
    }
  };

  actions.addEventListener('click', async (e) => {
    const button = e.target.closest('button');
    if (!button || button.disabled) return;
    if (button.matches('[data-ra-pause]')) {
      pausing = true;
      button.disabled = true;
      label.textContent = byLang('Pausing after this song…', 'Pause après cette chanson…');
      return;
    }
    button.disabled = true;
    try {
      if (button.matches('[data-ra-start]')) {
        const confirmed = await confirmStart();
        if (!confirmed) {
          button.disabled = false;
          return;
        }
        await run(await apiRequest('/api/admin/reanalysis', { method: 'POST', json: { vocabulary: chordVocabulary() } }));
      } else if (button.matches('[data-ra-resume]')) {
        await run(await readState());
      } else if (button.matches('[data-ra-end]')) {
        draw(await apiRequest('/api/admin/reanalysis', { method: 'DELETE' }));
      }
    } catch (err) {
      error.textContent = errorText(err);
      button.disabled = false;
    }
  });

  readState().then(draw, (err) => {
    error.textContent = errorText(err);
  });
  return card;
}

function confirmStart() {
  return new Promise((resolve) => {
    let answered = false;
    const modal = openModal(`<h3 class="modal-title">${b2('Re-analyse all uploaded songs?', 'Ré-analyser toutes les chansons importées ?')}</h3>
      <p class="modal-text">${b2(
        'Chords edited by hand and corrected details of every uploaded song are replaced by the new analysis.',
        'Les accords modifiés à la main et les détails corrigés de chaque chanson importée sont remplacés par la nouvelle analyse.',
      )}</p>
      <p class="ra-note">${b2('Chord detail', 'Détail des accords')}: ${escapeHtml(vocabularyName(chordVocabulary()))}</p>
      <div class="modal-foot"><button type="button" class="btn-outline" data-close>${b2('Cancel', 'Annuler')}</button>
        <button type="button" class="btn" data-ra-confirm>${b2('Start', 'Démarrer')}</button></div>`, {
      onClose: () => {
        if (!answered) resolve(false);
      },
    });
    modal.querySelector('[data-ra-confirm]').addEventListener('click', () => {
      answered = true;
      modal.remove();
      resolve(true);
    });
  });
}
