import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';

const decodeToMono = vi.fn();
const analyze = vi.fn();
const navigate = vi.fn();

vi.mock('./decode.js', () => ({ decodeToMono: (...args) => decodeToMono(...args) }));
vi.mock('../../engine/js/analyzer.js', () => ({
  Analyzer: { analyze: (...args) => analyze(...args) },
  loadEngine: () => Promise.resolve(),
}));
// Where the page sends the user is what these tests read; nothing is looked up by name.
vi.mock('../frame/navigation.js', async (importOriginal) => ({
  ...(await importOriginal()),
  navigate: (...args) => navigate(...args),
  redraw: vi.fn(),
}));
vi.mock('../frame/registry.js', () => ({
  Registry: { get: () => null, use: () => {}, load: async () => null },
}));

const { decodableFormats, uploadPage } = await import('./upload-page.js');
const { AppState } = await import('../frame/api.js');
const { setLang } = await import('../frame/lang.js');

const $ = (sel) => document.querySelector(sel);
const text = (sel) => $(sel)?.textContent.trim();
const until = async (check, what) => {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 0));
  }
  throw new Error(`never happened: ${what}`);
};
const audio = (name) => new File([new Uint8Array([82, 73, 70, 70])], name, { type: 'audio/wav' });

// The service as the page sees it: the metadata and the song upload.
let uploads;
let uploadAnswer;
function stubService(categories = ['Gospel', 'Praise & Worship', 'Hymns']) {
  uploads = [];
  uploadAnswer = () => ({ status: 201, body: { id: 'song1' } });
  vi.stubGlobal('fetch', vi.fn(async (url, init = {}) => {
    const json = (status, body) =>
      new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
    if (url === '/api/meta') return json(200, { categories });
    if (url === '/api/songs' && init.method === 'POST') {
      uploads.push(init);
      const { status, body } = await uploadAnswer(init);
      return json(status, body);
    }
    return json(404, { error: 'not here' });
  }));
}

function drop(files) {
  const event = new Event('drop', { bubbles: true, cancelable: true });
  event.dataTransfer = { files };
  $('#dz').dispatchEvent(event);
  return event;
}

const result = (chords, extra = {}) => ({
  bpm: 95.6,
  key: 'Bb',
  beats: chords.map((_, i) => 0.232 + i * 0.625),
  chords,
  duration: 125.4,
  ...extra,
});

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  setLang('en');
  AppState.meta = undefined;
  AppState.user = { id: 'a1', name: 'Ada', email: 'a@x', role: 'admin', favorites: [] };
  decodeToMono.mockReset();
  analyze.mockReset();
  navigate.mockReset();
  stubService();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('who may add songs', () => {
  it('shows a member only the locked note', () => {
    AppState.user = { id: 'm1', name: 'Mo', email: 'm@x', role: 'member', favorites: [] };
    uploadPage();
    expect(text('.locked-note')).toMatch(/^Only the admin can add songs to the catalog\.\s+Request a song and the admin will add it for you\.$/);
    expect($('.locked-note a').getAttribute('href')).toBe('/requests');
    expect($('.locked-note svg')).not.toBeNull();
    expect($('#dz')).toBeNull();
  });

  it('shows an administrator the drop zone, in French too', () => {
    setLang('fr');
    uploadPage();
    expect(text('.intake-head h1')).toBe('Ajouter une chanson (admin)');
    expect(text('.dz-title')).toBe('Déposez un fichier audio ici, ou cliquez pour choisir');
    // Only what this web view decodes is promised (happy-dom decodes nothing beyond the two).
    expect(text('.dz-formats')).toBe('MP3 · WAV');
    const input = $('#file-input');
    expect(input.multiple).toBe(true);
    expect(input.getAttribute('accept')).toBe('audio/*,.mp3,.wav,.ogg,.m4a,.flac');
    expect($('.sidebar .nav-item.active').dataset.key).toBe('library');
  });
});

describe('formats and sizes', () => {
  it('lists the formats the platform says it decodes', () => {
    const probe = (yes) => ({ canPlayType: (type) => (yes.some((y) => type.startsWith(y)) ? 'maybe' : '') });
    expect(decodableFormats(probe(['audio/flac', 'audio/ogg']))).toEqual(['MP3', 'WAV', 'OGG', 'FLAC']);
    expect(decodableFormats(probe([]))).toEqual(['MP3', 'WAV']);
    expect(decodableFormats(null)).toEqual(['MP3', 'WAV', 'OGG', 'M4A', 'FLAC']);
  });

  it('refuses a recording over the service limit before decoding it, saying what to do', async () => {
    stubService();
    const big = audio('Concert.wav');
    Object.defineProperty(big, 'size', { value: 54 * 1024 * 1024 });
    uploadPage();
    drop([big]);
    await until(() => $('.intake-failed'), 'the refusal');
    expect(decodeToMono).not.toHaveBeenCalled();
    expect(text('.intake-fail-reason')).toBe('Concert.wav (54 MB) — larger than the 50 MB limit: convert it to MP3, FLAC or Ogg');
  });
});

describe('drop zone', () => {
  it('marks a drag over it and takes no action on an empty drop', async () => {
    uploadPage();
    const over = new Event('dragover', { bubbles: true, cancelable: true });
    $('#dz').dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect($('#dz').classList.contains('drag')).toBe(true);
    $('#dz').dispatchEvent(new Event('dragleave'));
    expect($('#dz').classList.contains('drag')).toBe(false);
    const event = drop([]);
    expect(event.defaultPrevented).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect($('#dz').hidden).toBe(false);
    expect(decodeToMono).not.toHaveBeenCalled();
  });

  it('opens the picker on a click', () => {
    uploadPage();
    const click = vi.spyOn($('#file-input'), 'click').mockImplementation(() => {});
    $('.dz-title').click();
    expect(click).toHaveBeenCalledTimes(1);
  });
});

describe('one file', () => {
  it('decodes, shows progress, reviews and saves, then opens the new song', async () => {
    let finish;
    decodeToMono.mockResolvedValue({ mono: new Float32Array(8), sampleRate: 48000 });
    analyze.mockImplementation((mono, rate, onProgress) => new Promise((resolve) => {
      onProgress(0.05);
      onProgress(0.424);
      finish = () => { onProgress(1); resolve(result(['Bb', 'Bb', 'N.C.', 'Bb', 'Eb', ...'CDEFGABCDEFGABCDEFGAB'])); };
    }));
    uploadPage();
    drop([audio('My_Song--live.mp3')]);
    await until(() => finish, 'the analysis to start');
    expect($('#dz').hidden).toBe(true);
    expect(text('.intake-file b')).toBe('My_Song--live.mp3');
    expect($('#up-bar').style.width).toBe('42%');
    expect(text('#up-label')).toBe('Detecting beats and chords… 42%');
    expect(analyze.mock.calls[0][1]).toBe(48000);
    expect(analyze.mock.calls[0][3]).toEqual({ vocabulary: 'extended' });

    finish();
    await until(() => $('#save-form'), 'the review');
    expect(text('.intake-review h3')).toBe('Analysis complete ✓');
    const figures = [...document.querySelectorAll('.analysis-stats .stat')].map((s) =>
      [s.querySelector('b').textContent, s.querySelector('.stat-label').textContent]);
    expect(figures).toEqual([['Bb', 'detected key'], ['96', 'BPM'], ['26', 'beats'], ['2:05', 'length']]);
    const chips = [...document.querySelectorAll('.chord-chip.lg')].map((c) => c.textContent);
    expect(chips).toHaveLength(20);
    expect(chips.slice(0, 6)).toEqual(['Bb', 'N.C.', 'Bb', 'Eb', 'C', 'D']);
    expect(text('.chord-more')).toBe('…');
    expect($('#title').value).toBe('My Song live');
    expect($('#artist').placeholder).toBe('Unknown artist');
    const select = $('#category');
    expect([...select.options].map((o) => o.value)).toEqual(['Gospel', 'Praise & Worship', 'Hymns']);
    expect(select.value).toBe('Praise & Worship');

    $('#artist').value = '  Grace Choir ';
    $('#save-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect($('#save-form button').disabled).toBe(true);
    expect(text('#save-form button')).toBe('Saving…');
    await until(() => navigate.mock.calls.length, 'navigation');
    expect(navigate).toHaveBeenCalledWith('/song/song1');
    expect(text('#toast-root')).toBe('Saved! Opening player…');
    const [sent] = uploads;
    expect(sent.headers['X-Requested-With']).toBe('XMLHttpRequest');
    expect(Object.keys(sent.headers).some((h) => h.toLowerCase() === 'content-type')).toBe(false);
    expect([...sent.body.keys()]).toEqual(['audio', 'title', 'artist', 'category', 'analysis']);
    expect(sent.body.get('title')).toBe('My Song live');
    expect(sent.body.get('artist')).toBe('Grace Choir');
    expect(sent.body.get('category')).toBe('Praise & Worship');
    expect(JSON.parse(sent.body.get('analysis')).chords).toHaveLength(26);
  });

  it('keeps the form after a failed save so it can be sent again', async () => {
    decodeToMono.mockResolvedValue({ mono: new Float32Array(8), sampleRate: 44100 });
    analyze.mockResolvedValue(result(['C']));
    uploadPage();
    drop([audio('take.wav')]);
    await until(() => $('#save-form'), 'the review');
    uploadAnswer = () => ({ status: 413, body: { error: 'The upload is larger than the limit of 50 MB.' } });
    $('#save-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await until(() => text('#save-err'), 'the error line');
    expect(text('#save-err')).toBe('The upload is larger than the limit of 50 MB.');
    expect($('#save-form button').disabled).toBe(false);
    expect(text('#save-form button')).toBe('Save to library →');
    expect(navigate).not.toHaveBeenCalled();

    uploadAnswer = () => ({ status: 201, body: { id: 'again' } });
    $('#save-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await until(() => navigate.mock.calls.length, 'navigation');
    expect(navigate).toHaveBeenCalledWith('/song/again');
    expect(uploads).toHaveLength(2);
  });

  it.each([
    [new DOMException('Unable to decode audio data', 'EncodingError'), 'Unable to decode audio data'],
    [new Error(''), 'Decoding failed — this format is not supported here. Convert it to MP3, WAV or another format listed above.'],
  ])('replaces the card when the file cannot be read (%#)', async (err, reason) => {
    let fail;
    decodeToMono.mockImplementation(() => new Promise((_, reject) => { fail = () => reject(err); }));
    uploadPage();
    const name = '<img src=x onerror="window.hit=1">.mp3';
    drop([audio(name)]);
    await until(() => fail, 'the decoding to start');
    expect(text('.intake-file b')).toBe(name);
    expect($('.intake img')).toBeNull();
    fail();
    await until(() => $('.intake-failed'), 'the failure card');
    expect(text('.intake-fail-title')).toBe('Could not analyze this file.');
    expect(text('.intake-fail-reason')).toBe(reason);
    expect(text('.intake-failed button')).toBe('Try another file');
    expect(analyze).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalled();
  });

  it.each(['en', 'fr'])('says when a recording holds no music and saves it only when told to (%s)', async (lang) => {
    setLang(lang);
    decodeToMono.mockResolvedValue({ mono: new Float32Array(8), sampleRate: 44100 });
    analyze.mockResolvedValue(result(['N.C.', 'N.C.'], { noMusic: true }));
    uploadPage();
    drop([audio('silence.wav')]);
    await until(() => $('#save-form'), 'the review');
    expect(text('.intake-no-music b')).toBe(lang === 'fr'
      ? 'Aucune musique trouvée dans cet enregistrement' : 'No music found in this recording');
    $('#save-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect(text('#save-err')).toMatch(lang === 'fr' ? /L’enregistrer quand même/ : /Save it anyway/);
    expect(uploads).toHaveLength(0);
    $('#keep-anyway').checked = true;
    $('#save-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await until(() => navigate.mock.calls.length, 'navigation');
    expect(uploads).toHaveLength(1);
  });

  it('sends an empty category when the metadata could not be loaded', async () => {
    stubService(null);
    decodeToMono.mockResolvedValue({ mono: new Float32Array(8), sampleRate: 44100 });
    analyze.mockResolvedValue(result(['C']));
    uploadPage();
    drop([audio('a.wav')]);
    await until(() => $('#save-form'), 'the review');
    // No usable metadata: the fallback has an empty category list.
    expect([...$('#category').options].map((o) => o.value)).toEqual([]);
    $('#title').value = 'Song';
    $('#save-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await until(() => uploads.length, 'the upload');
    expect(uploads[0].body.get('category')).toBe('');
  });
});

describe('several files', () => {
  it('adds them one at a time, a broken one not stopping the batch', async () => {
    const order = [];
    decodeToMono.mockImplementation(async (file) => {
      order.push(`decode ${file.name}`);
      if (file.name === 'two.mp3') throw new DOMException('Unable to decode audio data', 'EncodingError');
      return { mono: new Float32Array(8), sampleRate: 44100 };
    });
    analyze.mockImplementation(async (mono, rate, options) => {
      expect(options).toEqual({ vocabulary: 'extended' });
      return result(['G', 'D'], { key: 'G', bpm: 119.6 });
    });
    uploadAnswer = async (init) => {
      order.push(`upload ${init.body.get('title')}`);
      return { status: 201, body: { id: 'x' } };
    };
    uploadPage();
    drop([audio('one.wav'), audio('two.mp3'), audio('_-_.mp3')]);
    await until(() => $('#bulk-go'), 'the bulk card');
    expect(decodeToMono).not.toHaveBeenCalled();
    expect(text('.bulk-card h3')).toBe('Bulk Upload — 3 files');
    expect($('#bulk-cat').value).toBe('Praise & Worship');
    const statuses = () => [...document.querySelectorAll('.setlist-row .req-status')].map((s) => s.textContent);
    expect(statuses()).toEqual(['queued', 'queued', 'queued']);
    expect([...document.querySelectorAll('.setlist-row')].map((r) => r.dataset.row)).toEqual(['0', '1', '2']);

    // The names each file will be saved under, editable before the start.
    const field = (i, cls) => $(`[data-row="${i}"] ${cls}`);
    expect([0, 1, 2].map((i) => field(i, '.bulk-title').value)).toEqual(['one', 'two', '']);
    $('#bulk-cat').value = 'Hymns';
    $('#bulk-cat').dispatchEvent(new Event('change'));
    field(0, '.bulk-title').value = 'The First One';
    field(0, '.bulk-artist').value = 'Ada Choir';
    field(2, '.bulk-row-cat').value = 'Gospel';
    $('#bulk-go').click();
    expect($('#bulk-go').disabled).toBe(true);
    expect(field(0, '.bulk-title').disabled).toBe(true);
    await until(() => $('.bulk-after'), 'the end of the batch');

    expect(order).toEqual(['decode one.wav', 'upload The First One', 'decode two.mp3', 'decode _-_.mp3', 'upload Untitled']);
    expect(statuses()).toEqual(['✓ G · 120 BPM', '✗ Unable to decode audio data', '✓ G · 120 BPM']);
    const classes = [...document.querySelectorAll('.req-status')].map((s) => s.classList.contains('approved') ? 'approved' : s.classList.contains('rejected') ? 'rejected' : '');
    expect(classes).toEqual(['approved', 'rejected', 'approved']);
    expect(text('#toast-root')).toBe('2/3 songs added');
    expect($('.bulk-after a').getAttribute('href')).toBe('/admin');
    expect(text('.bulk-after a')).toBe('Admin Panel →');
    for (const sent of uploads) expect([...sent.body.keys()]).toEqual(['audio', 'title', 'artist', 'category', 'analysis']);
    expect(uploads.map((u) => [u.body.get('artist'), u.body.get('category')])).toEqual([
      ['Ada Choir', 'Hymns'],
      ['Unknown artist', 'Gospel'],
    ]);
    // A second press does nothing: the batch runs once.
    $('#bulk-go').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(uploads).toHaveLength(2);
  });

  it('reports an upload refusal on its row, headed in French', async () => {
    setLang('fr');
    decodeToMono.mockResolvedValue({ mono: new Float32Array(8), sampleRate: 44100 });
    analyze.mockResolvedValue(result(['C']));
    uploadAnswer = () => ({ status: 413, body: { error: 'The upload is larger than the limit of 50 MB.' } });
    uploadPage();
    drop([audio('a.wav'), audio('b.wav')]);
    await until(() => $('#bulk-go'), 'the bulk card');
    expect(text('.bulk-card h3')).toBe('Ajout en masse — 2 fichiers');
    $('#bulk-go').click();
    await until(() => $('.bulk-after'), 'the end of the batch');
    expect(text('.bulk-after a')).toBe("Panneau d'admin →");
    expect([...document.querySelectorAll('.req-status')].map((s) => s.textContent)).toEqual([
      '✗ The upload is larger than the limit of 5',
      '✗ The upload is larger than the limit of 5',
    ]);
    expect(text('#toast-root')).toBe('0/2 chansons ajoutées');
  });

  it('fills titles and artists from tags or an "Artist - Title" name, and sets aside files over the limit', async () => {
    const id3 = new Uint8Array([...'ID3'].map((c) => c.charCodeAt(0)).concat([3, 0, 0, 0, 0, 0, 30],
      [...'TIT2'].map((c) => c.charCodeAt(0)), [0, 0, 0, 6, 0, 0, 0], [...'Grace'].map((c) => c.charCodeAt(0))));
    const tagged = new File([id3], 'track01.mp3', { type: 'audio/mpeg' });
    const big = audio('Big Band - Long Take.wav');
    Object.defineProperty(big, 'size', { value: 54 * 1024 * 1024 });
    uploadPage();
    drop([tagged, audio('Sinach - Way Maker.mp3'), big]);
    await until(() => $('#bulk-go'), 'the bulk card');
    const rows = [...document.querySelectorAll('.bulk-row')].map((r) => [r.querySelector('.bulk-title').value, r.querySelector('.bulk-artist').value]);
    expect(rows).toEqual([['Grace', ''], ['Way Maker', 'Sinach'], ['Long Take', 'Big Band']]);
    expect(text('[data-row="2"] .bulk-note')).toBe('Big Band - Long Take.wav (54 MB) — larger than the 50 MB limit: convert it to MP3, FLAC or Ogg');
    decodeToMono.mockResolvedValue({ mono: new Float32Array(8), sampleRate: 44100 });
    analyze.mockResolvedValue(result(['C']));
    $('#bulk-go').click();
    await until(() => $('.bulk-after'), 'the end of the batch');
    expect(decodeToMono.mock.calls.map(([f]) => f.name)).toEqual(['track01.mp3', 'Sinach - Way Maker.mp3']);
    expect(text('#toast-root')).toBe('2/3 songs added');
  });
});
