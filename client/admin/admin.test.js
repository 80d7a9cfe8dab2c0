import { describe, it, expect, vi, afterEach } from 'vitest';

vi.mock('../frame/navigation.js', async (importOriginal) => ({ ...(await importOriginal()), navigate: vi.fn(), redraw: vi.fn() }));

const { barCard, decodeHeaderWords } = await import('./admin-page.js');
const { autoDetailHtml, keyStatusHtml, runSearch, songsWaitingForChords, youtubeSection } = await import('./youtube-section.js');
const { setLang } = await import('../frame/lang.js');

const el = (html) => {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
};

afterEach(() => {
  setLang('en');
  vi.unstubAllGlobals();
});

describe('overview bars', () => {
  it('scales each bar to the card’s largest value, taking at least 1, and escapes labels', () => {
    const widths = (entries) => [...el(barCard('T', entries)).querySelectorAll('.bar-track span')].map((s) => s.style.width);
    expect(widths([{ label: 'a', value: 0 }, { label: 'b', value: 0 }])).toEqual(['0%', '0%']);
    expect(widths([{ label: 'a', value: 3 }, { label: 'b', value: 1 }, { label: 'c', value: 2 }])).toEqual(['100%', '33%', '67%']);
    expect(el(barCard('T', [])).querySelectorAll('.bar-line')).toHaveLength(0);
    const card = el(barCard('T', [{ label: '<img src=x>', value: 1 }]));
    expect(card.querySelector('img')).toBeNull();
    expect(card.textContent).toContain('<img src=x>');
  });
});

describe('video section texts', () => {
  it('states the key and the automatic import as the service reports them', () => {
    expect(keyStatusHtml({ configured: true, last4: 'ab<1', fromEnv: true })).toBe('✓ API key saved (····ab&lt;1) · env');
    expect(keyStatusHtml({ configured: true })).toBe('✓ API key saved');
    expect(keyStatusHtml(null)).toContain('Paste a YouTube Data API v3 key');
    const ran = el(autoDetailHtml({ lastRun: '2026-03-01T10:00:00Z', lastQuery: 'a"<b>', lastAdded: 3, nextQuery: 'next one' }));
    expect(ran.textContent).toMatch(/^Last run: .+ · "a"<b>" → \+3 · next: "next one"$/);
    expect(ran.querySelector('b')).toBeNull();
    setLang('fr');
    expect(autoDetailHtml({ enabled: false, nextQuery: 'louange' })).toBe('Se lance au démarrage du service puis toutes les 12 heures · prochaine : "louange"');
  });

  it('counts only video songs without chords as waiting', () => {
    const songs = [{ youtubeId: 'a', hasChords: false }, { youtubeId: 'b', hasChords: true }, { youtubeId: 'c' }, { hasChords: false }];
    expect(songsWaitingForChords(songs)).toHaveLength(2);
  });

  it('draws search answers: unconfigured, empty, failed, and rows with their import state', async () => {
    const answers = [];
    const seen = [];
    vi.stubGlobal('fetch', vi.fn(async (url) => {
      seen.push(String(url));
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return new Response(JSON.stringify(next.body), { status: next.status ?? 200, headers: { 'Content-Type': 'application/json' } });
    }));
    const list = document.createElement('div');

    answers.push({ body: { configured: false, items: [] } });
    await runSearch(list, '  ', '');
    expect(list.textContent).toBe('Add your API key above first.');
    expect(seen.at(-1)).toBe('/api/admin/youtube/search?q=');

    answers.push({ body: { configured: true, items: [] } });
    await runSearch(list, ' way maker ', 'fr');
    expect(list.textContent).toBe('No gospel songs found for that search.');
    expect(seen.at(-1)).toBe('/api/admin/youtube/search?q=way+maker&lang=fr');

    answers.push({ status: 503, body: { error: 'The YouTube quota for today is used up.' } });
    await runSearch(list, 'x', '');
    expect(list.textContent).toBe('⚠ The YouTube quota for today is used up.');

    answers.push({
      body: {
        configured: true,
        items: [
          { videoId: 'v1', title: 'One', channel: 'C', duration: 302, views: 1234567, matched: ['worship', 'praise'], imported: true },
          { videoId: 'v2', title: 'Two', channel: 'C', duration: 61, views: 0, matched: ['gospel'], imported: false },
        ],
      },
    });
    await runSearch(list, 'x', '');
    const rows = list.querySelectorAll('.vid-row');
    expect(rows[0].querySelector('[data-import]')).toBeNull();
    expect(rows[0].querySelector('.status-chip').textContent).toBe('in catalog');
    expect(rows[0].querySelector('.admin-row-sub').textContent).toContain('C · 5:02 · 1,234,567 views');
    expect(rows[0].querySelector('.admin-badge').title).toBe('worship, praise');
    expect(rows[1].querySelector('[data-import]').textContent).toBe('Import');
  });
});

describe('video section calls', () => {
  const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

  it('draws only the latest search when an older answer arrives last', async () => {
    const pending = new Map();
    vi.stubGlobal('fetch', vi.fn((url) => new Promise((resolve) => pending.set(new URL(url, 'http://x').searchParams.get('q'), resolve))));
    const list = document.createElement('div');
    const items = (title) => ({ configured: true, items: [{ videoId: title, title, channel: 'C', duration: 60, matched: [] }] });
    const older = runSearch(list, 'older', '');
    const newer = runSearch(list, 'newer', '');
    pending.get('newer')(json(items('Newer answer')));
    await newer;
    pending.get('older')(json(items('Older answer')));
    await older;
    expect([...list.querySelectorAll('.admin-row-title')].map((t) => t.textContent)).toEqual(['Newer answer']);
    // A failure of the older search does not cover the newer answer either.
    const failing = runSearch(list, 'fails', '');
    const latest = runSearch(list, 'latest', '');
    pending.get('latest')(json(items('Latest answer')));
    await latest;
    pending.get('fails')(json({ error: 'quota' }, 503));
    await failing;
    expect(list.textContent).toContain('Latest answer');
  });

  it('gives the automatic-import switch back with the service’s message when the call fails', async () => {
    document.body.innerHTML = '<div id="toast-root"></div><main></main>';
    vi.stubGlobal('fetch', vi.fn(async (url, init) => {
      const path = String(url);
      if (path === '/api/admin/youtube/key') return json({ configured: true });
      if (path === '/api/admin/youtube/auto' && init?.method === 'POST') return json({ error: 'Automatic import is unavailable.' }, 500);
      if (path === '/api/admin/youtube/auto') return json({ enabled: false });
      return json({});
    }));
    const body = document.querySelector('main');
    await youtubeSection(body);
    const toggle = body.querySelector('[data-auto-toggle]');
    toggle.click();
    expect(toggle.disabled).toBe(true);
    await vi.waitFor(() => expect(document.querySelector('.toast.error')?.textContent).toBe('Automatic import is unavailable.'));
    expect(toggle.disabled).toBe(false);
    document.body.innerHTML = '';
  });

  it('offers no automatic import without a key, and says why', async () => {
    document.body.innerHTML = '<div id="toast-root"></div><main></main>';
    vi.stubGlobal('fetch', vi.fn(async (url) => {
      const path = String(url);
      if (path === '/api/admin/youtube/key') return json({ configured: false });
      if (path === '/api/admin/youtube/auto') return json({ enabled: false });
      return json({});
    }));
    const body = document.querySelector('main');
    await youtubeSection(body);
    expect(body.querySelector('[data-auto-toggle]').disabled).toBe(true);
    expect(body.querySelector('[data-auto-run]').disabled).toBe(true);
    expect(body.querySelector('.vid-needs-key').textContent).toMatch(/^Add a YouTube API key above first/);
    document.body.innerHTML = '';
  });
});

it('shows an e-mail’s encoded headers decoded and its body as written', () => {
  const subject = Buffer.from('Résumé — ok').toString('base64');
  const mail = `Subject: =?UTF-8?B?${subject}?=\r\nTo: a@b\r\n\r\nBody keeps =?UTF-8?B?${subject}?= as is`;
  expect(decodeHeaderWords(mail)).toBe(`Subject: Résumé — ok\r\nTo: a@b\r\n\r\nBody keeps =?UTF-8?B?${subject}?= as is`);
});
