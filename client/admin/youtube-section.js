// The video section of the administrators' panel: the platform key, the automatic import,
// the chord processing of imported songs and the manual search with its import buttons.
// Filtering, importing and scheduling are the service's; this only calls it.
import { AppState, apiRequest } from '../frame/api.js';
import { byLang, countWords, currentLang } from '../frame/lang.js';
import { sectionHead } from '../frame/page-frame.js';
import { refreshSongs } from '../frame/songs.js';
import { escapeHtml, formatDuration, fromHtml, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { redraw } from '../frame/navigation.js';

export const SEARCH_LANGUAGES = [
  ['', () => byLang('All languages', 'Toutes langues')],
  ['en', () => 'English'],
  ['fr', () => 'Français'],
  ['es', () => 'Español'],
  ['pt', () => 'Português'],
  ['sw', () => 'Kiswahili'],
  ['yo', () => 'Yorùbá'],
  ['ig', () => 'Igbo'],
  ['zu', () => 'isiZulu'],
  ['ko', () => '한국어'],
  ['de', () => 'Deutsch'],
];

const failMessage = (err) => err?.message ?? String(err);

export function songsWaitingForChords(songs = AppState.songs) {
  return (Array.isArray(songs) ? songs : []).filter((s) => s?.youtubeId && s.hasChords !== true);
}

// The batch of pending video songs lives with the other intake flows; its module is fetched
// when the button is pressed, so the panel loads without it.
export async function startBatchProcessing() {
  try {
    const { processPendingSongs } = await import('../intake/batch.js');
    await processPendingSongs();
  } catch (err) {
    toast(failMessage(err), true);
  }
}

export function keyStatusHtml(key) {
  if (!key?.configured) {
    return escapeHtml(
      byLang(
        'Paste a YouTube Data API v3 key. Create one in the Google Cloud console under APIs & Services → Credentials.',
        'Collez une clé YouTube Data API v3. Créez-la dans la console Google Cloud, sous API et services → Identifiants.',
      ),
    );
  }
  return (
    '✓ ' +
    escapeHtml(byLang('API key saved', 'Clé API enregistrée')) +
    (key.last4 ? ` (····${escapeHtml(key.last4)})` : '') +
    (key.fromEnv ? ' · env' : '')
  );
}

// French sets a space before a colon.
const colon = () => byLang(': ', ' : ');

export function autoDetailHtml(auto) {
  const parts = [];
  const last = auto?.lastRun ? new Date(auto.lastRun) : null;
  if (last && !Number.isNaN(last.getTime())) {
    parts.push(
      `${escapeHtml(byLang('Last run', 'Dernier passage'))}${colon()}${escapeHtml(last.toLocaleString(currentLang()))} · ` +
        `"${escapeHtml(auto.lastQuery ?? '')}" → +${Number(auto.lastAdded) || 0}`,
    );
  } else {
    parts.push(escapeHtml(byLang('Runs when the service starts and then every 12 hours', 'Se lance au démarrage du service puis toutes les 12 heures')));
  }
  if (auto?.nextQuery) parts.push(`${escapeHtml(byLang('next', 'prochaine'))}${colon()}"${escapeHtml(auto.nextQuery)}"`);
  return parts.join(' · ');
}

function resultRowHtml(item) {
  const views = Number(item.views);
  const line = [escapeHtml(item.channel), formatDuration(item.duration)];
  if (item.views !== undefined && item.views !== null && Number.isFinite(views)) {
    line.push(escapeHtml(views.toLocaleString(currentLang())) + escapeHtml(byLang(' views', ' vues')));
  }
  const matched = Array.isArray(item.matched) ? item.matched.join(', ') : '';
  return `<div class="admin-row vid-row" data-video="${escapeHtml(item.videoId)}">
    ${item.thumbnail ? `<img class="vid-thumb" loading="lazy" alt="" src="${escapeHtml(item.thumbnail)}">` : ''}
    <div class="admin-row-text"><div class="admin-row-title">${escapeHtml(item.title)}</div>
      <div class="admin-row-sub">${line.join(' · ')} <span class="admin-badge gospel" title="${escapeHtml(matched)}">✓ gospel</span></div></div>
    <div class="admin-row-actions">${
      item.imported
        ? importedChip()
        : `<button type="button" class="btn-outline" data-import>${escapeHtml(byLang('Import', 'Importer'))}</button>`
    }</div>
  </div>`;
}

const importedChip = () => `<span class="status-chip approved">${escapeHtml(byLang('in catalog', 'importé'))}</span>`;

// The latest search asked of each results list: answers arrive in any order, and only the
// one for the latest question may draw.
const latestSearch = new WeakMap();

export async function runSearch(results, text, lang) {
  const ticket = {};
  latestSearch.set(results, ticket);
  const current = () => latestSearch.get(results) === ticket;
  results.innerHTML = `<p class="empty-note">${escapeHtml(byLang('Searching YouTube…', 'Recherche YouTube…'))}</p>`;
  let answer;
  try {
    const query = new URLSearchParams({ q: text.trim() });
    if (lang) query.set('lang', lang);
    answer = await apiRequest('/api/admin/youtube/search?' + query.toString());
  } catch (err) {
    if (current()) results.innerHTML = `<p class="empty-note">⚠ ${escapeHtml(failMessage(err))}</p>`;
    return;
  }
  if (!current()) return;
  const items = Array.isArray(answer?.items) ? answer.items : [];
  if (!answer?.configured) {
    results.innerHTML = `<p class="empty-note">${escapeHtml(byLang('Add your API key above first.', 'Ajoutez votre clé API ci-dessus.'))}</p>`;
  } else if (!items.length) {
    results.innerHTML = `<p class="empty-note">${escapeHtml(byLang('No gospel songs found for that search.', 'Aucun chant gospel trouvé pour cette recherche.'))}</p>`;
  } else {
    results.innerHTML = items.map(resultRowHtml).join('');
  }
}

async function importVideo(button) {
  const row = button.closest('[data-video]');
  button.disabled = true;
  try {
    const song = await apiRequest('/api/admin/youtube/import', {
      method: 'POST',
      json: { videoId: row.dataset.video },
      // Fetching the video's details and saving the song can outlast a plain call's limit.
      timeoutMs: 120_000,
    });
    toast(byLang('Imported: ', 'Importé : ') + (song?.title ?? ''));
    button.replaceWith(fromHtml(importedChip()));
    // In the background, so the library and the chord processing count know the new song.
    refreshSongs();
  } catch (err) {
    button.disabled = false;
    toast(failMessage(err), true);
  }
}

export async function youtubeSection(body) {
  const [key, auto] = await Promise.all([
    apiRequest('/api/admin/youtube/key').catch(() => ({ configured: false })),
    apiRequest('/api/admin/youtube/auto').catch(() => ({ enabled: false })),
  ]);
  const waiting = songsWaitingForChords().length;
  body.appendChild(
    sectionHead(
      'YouTube',
      byLang(
        'Import gospel songs from YouTube — the filter rejects anything that is not a Christian/gospel song',
        'Importer des chants gospel depuis YouTube — le filtre rejette tout contenu non chrétien',
      ),
    ),
  );
  const on = auto?.enabled === true;
  // Without a key an import can only fail: turning it on or running it is refused here, with
  // the reason beside the buttons, and by the service too.
  const keyless = !key?.configured;
  const blocked = keyless ? ' disabled aria-disabled="true"' : '';
  const view = fromHtml(`<div class="vid-admin">
    <form class="card vid-card vid-key">
      <p class="vid-key-status">${keyStatusHtml(key)}</p>
      <div class="vid-key-row">
        <label class="field-icon">${icon('lock', 16)}<input name="key" type="password" autocomplete="off" spellcheck="false" placeholder="AIza..." aria-label="${escapeHtml(byLang('API key', 'Clé API'))}"></label>
        <button type="submit" class="btn">${escapeHtml(byLang('Save', 'Enregistrer'))}</button>
      </div>
    </form>
    <div class="card vid-card vid-auto">
      <div class="vid-card-head"><h3>${escapeHtml(byLang('Auto-import', 'Import automatique'))}</h3>
        <span class="status-chip ${on ? 'approved' : 'rejected'}">${escapeHtml(on ? byLang('ON', 'ACTIVÉ') : byLang('OFF', 'DÉSACTIVÉ'))}</span></div>
      <p class="admin-row-sub">${autoDetailHtml(auto)}</p>
      <div class="vid-buttons">
        <button type="button" class="btn-outline" data-auto-toggle${on ? '' : blocked}>${escapeHtml(on ? byLang('Turn off', 'Désactiver') : byLang('Turn on', 'Activer'))}</button>
        <button type="button" class="btn" data-auto-run${blocked}>${icon('youtube', 16)}${escapeHtml(byLang('Run now', 'Lancer maintenant'))}</button>
      </div>
      ${keyless ? `<p class="vid-needs-key">${escapeHtml(byLang('Add a YouTube API key above first: without one no video can be found.', 'Ajoutez d’abord une clé API YouTube ci-dessus : sans elle, aucune vidéo ne peut être trouvée.'))}</p>` : ''}
    </div>
    <div class="card vid-card vid-batch">
      <h3>${escapeHtml(byLang('Automatic chord processing', 'Traitement automatique des accords'))}</h3>
      <p class="admin-row-sub">${waiting} ${escapeHtml(
        waiting === 1
          ? byLang(
              'song waiting — share tab audio once, everything else is automatic',
              'chanson en attente — partagez l’audio de l’onglet une fois, tout le reste est automatique',
            )
          : byLang(
              'songs waiting — share tab audio once, everything else is automatic',
              'chansons en attente — partagez l’audio de l’onglet une fois, tout le reste est automatique',
            ),
      )}</p>
      <button type="button" class="btn" data-process${waiting ? '' : ' disabled'}>${icon('zap', 16)}${escapeHtml(byLang('Process all', 'Tout traiter'))}</button>
    </div>
    <form class="vid-search" role="search">
      <label class="field-icon">${icon('search', 16)}<input name="q" type="search" autocomplete="off" placeholder="${escapeHtml(
        byLang('e.g. worship medley, gospel naija, louange, alabanza…', 'ex. louange adoration, gospel naija, alabanza…'),
      )}" aria-label="${escapeHtml(byLang('Search YouTube', 'Chercher sur YouTube'))}"></label>
      <select name="lang" aria-label="${escapeHtml(byLang('Language', 'Langue'))}">${SEARCH_LANGUAGES.map(
        ([value, label]) => `<option value="${value}">${escapeHtml(label())}</option>`,
      ).join('')}</select>
      <button type="submit" class="btn">${icon('youtube', 16)}${escapeHtml(byLang('Search', 'Chercher'))}</button>
    </form>
    <div class="card admin-list vid-results"></div>
  </div>`);
  body.appendChild(view);

  const keyForm = view.querySelector('.vid-key');
  keyForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    const save = keyForm.querySelector('[type="submit"]');
    save.disabled = true;
    try {
      const answer = await apiRequest('/api/admin/youtube/key', { method: 'POST', json: { key: keyForm.elements.key.value } });
      keyForm.elements.key.value = '';
      toast(byLang('Key saved ····', 'Clé enregistrée ····') + (answer?.last4 ?? ''));
      redraw();
    } catch (err) {
      save.disabled = false;
      toast(failMessage(err), true);
    }
  });

  const toggle = view.querySelector('[data-auto-toggle]');
  toggle.addEventListener('click', async () => {
    toggle.disabled = true;
    try {
      await apiRequest('/api/admin/youtube/auto', { method: 'POST', json: { enabled: !on } });
      redraw();
    } catch (err) {
      toggle.disabled = false;
      toast(failMessage(err), true);
    }
  });

  const run = view.querySelector('[data-auto-run]');
  run.addEventListener('click', async () => {
    run.disabled = true;
    let answer;
    try {
      // A run searches and imports several videos: it may well take longer than a plain call.
      answer = await apiRequest('/api/admin/youtube/auto/run', { method: 'POST', timeoutMs: 180_000 });
    } catch (err) {
      run.disabled = false;
      toast(failMessage(err), true);
      return;
    }
    if (answer?.ok) {
      const n = Array.isArray(answer.added) ? answer.added.length : 0;
      toast(`"${answer.query ?? ''}" → +${countWords(n, 'song', 'songs', 'chanson', 'chansons')}`);
    } else {
      toast(answer?.reason || byLang('The import did not run.', 'L’import ne s’est pas lancé.'), true);
    }
    // The songs it added wait for chords: the redrawn card counts them.
    await refreshSongs();
    redraw();
  });

  view.querySelector('[data-process]').addEventListener('click', () => startBatchProcessing());

  const search = view.querySelector('.vid-search');
  const results = view.querySelector('.vid-results');
  search.addEventListener('submit', (e) => {
    e.preventDefault();
    results.hidden = false;
    runSearch(results, search.elements.q.value, search.elements.lang.value);
  });
  results.addEventListener('click', (e) => {
    const button = e.target.closest('[data-import]');
    if (button) importVideo(button);
  });
  if (key?.configured) runSearch(results, '', '');
  else results.hidden = true;
}
