import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from '../frame/api.js';
import { setLang } from '../frame/lang.js';
import { EXPORT_PARALLEL, exportDocument, mapLimited, settingsPage } from './settings-page.js';

const member = { id: 'u1', name: 'Ann', email: 'ann@example.org', role: 'member', favorites: [] };
const $ = (sel) => document.querySelector(sel);
const prefs = () => JSON.parse(localStorage.getItem('tonalia.prefs') ?? '{}');

function serve(routes = {}) {
  const calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const key = `${init.method ?? 'GET'} ${url}`;
      calls.push(key);
      const answer = routes[key] ?? (key === 'GET /api/setlists' ? [] : undefined);
      if (answer === undefined) return new Response('{"error":"Not found."}', { status: 404, headers: { 'content-type': 'application/json' } });
      return new Response(JSON.stringify(answer), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
  return calls;
}

function browserNotifications(permission, answer = permission) {
  const shown = [];
  function Notification(title, options) {
    shown.push([title, options.body]);
  }
  Notification.permission = permission;
  // As a browser does, the answer becomes the permission.
  Notification.requestPermission = vi.fn(async () => (Notification.permission = answer));
  vi.stubGlobal('Notification', Notification);
  return { shown, Notification };
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  localStorage.clear();
  setLang('en');
  AppState.user = null;
  AppState.playlists = [];
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('export', () => {
  it('writes every full record, the playlists and the preferences, indented by two spaces', () => {
    const text = exportDocument({
      songs: [],
      playlists: [{ id: 'p', name: 'Sunday', songs: [] }],
      prefs: { autoscroll: true },
      now: new Date(Date.UTC(2026, 0, 2, 3, 4, 5)),
    });
    expect(text).toBe(
      '{\n  "exportedAt": "2026-01-02T03:04:05.000Z",\n  "songs": [],\n  "playlists": [\n    {\n      "id": "p",\n      "name": "Sunday",\n      "songs": []\n    }\n  ],\n  "prefs": {\n    "autoscroll": true\n  }\n}',
    );
  });

  it('fetches 5,000 records with at most a few in flight, in the listed order', async () => {
    let inFlight = 0;
    let most = 0;
    const ids = Array.from({ length: 5000 }, (_, i) => `s${i}`);
    const progress = [];
    const records = await mapLimited(
      ids,
      EXPORT_PARALLEL,
      async (id, i) => {
        most = Math.max(most, ++inFlight);
        // Later songs answer sooner: the result must still follow the list.
        await new Promise((r) => setTimeout(r, i % 3));
        inFlight -= 1;
        return { id };
      },
      (done) => progress.push(done),
    );
    expect(records.map((r) => r.id)).toEqual(ids);
    expect(most).toBe(EXPORT_PARALLEL);
    expect(progress.at(-1)).toBe(5000);
  });

  it('stops at the first failed record and starts no further request', async () => {
    const started = [];
    const run = mapLimited(['a', 'b', 'c', 'd', 'e'], 2, async (id) => {
      started.push(id);
      if (id === 'b') throw new Error('gone');
      await new Promise((r) => setTimeout(r, 5));
      return id;
    });
    await expect(run).rejects.toThrow('gone');
    expect(started).toEqual(['a', 'b']);
  });
});

describe('notification switches', () => {
  it.each([
    ['granted: stored and confirmed', 'default', 'granted', true, [['Weekly summary on', 'A digest of your practice activity, weekly.']], []],
    ['denied: back off, blocked toast, nothing stored', 'default', 'denied', undefined, [], ['Notifications are blocked. Enable them in your system or browser settings.']],
    ['dismissed: back off without a word', 'default', 'default', undefined, [], []],
  ])('turning on Weekly summary, %s', async (_name, permission, answer, stored, shown, errors) => {
    serve();
    const api = browserNotifications(permission, answer);
    localStorage.setItem('tonalia.prefs', '{"notifWeekly":false}');
    await settingsPage();
    const sw = $('[data-pref="notifWeekly"]');
    sw.click();
    expect(sw.classList.contains('on')).toBe(true);
    await vi.waitFor(() => expect(api.Notification.requestPermission).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
    expect(sw.classList.contains('on')).toBe(stored === true);
    expect(prefs().notifWeekly).toBe(stored ?? false);
    expect(api.shown).toEqual(shown);
    expect([...document.querySelectorAll('.toast.error')].map((t) => t.textContent)).toEqual(errors);
  });

  it('turning a switch off never asks for permission', async () => {
    serve();
    const api = browserNotifications('default');
    await settingsPage();
    $('[data-pref="notifPractice"]').click();
    expect(prefs().notifPractice).toBe(false);
    $('[data-pref="autoscroll"]').click();
    expect(prefs().autoscroll).toBe(false);
    expect(api.Notification.requestPermission).not.toHaveBeenCalled();
  });
});

describe('the page', () => {
  it('signed out: no profile section and no deletion; the stored speed chip is active', async () => {
    serve();
    localStorage.setItem('tonalia.prefs', '{"defaultSpeed":1.25}');
    await settingsPage();
    expect($('[data-name-form]')).toBeNull();
    expect($('[data-delete]')).toBeNull();
    expect($('[data-check-updates]')).toBeNull();
    expect($('.set-account a[href="/login"]')).not.toBeNull();
    expect($('[data-speed].active').textContent).toBe('1.25×');
  });

  it('the update row appears only in the desktop window', async () => {
    serve();
    vi.stubGlobal('__SELVARO__', { updater: { check: async () => null } });
    AppState.user = member;
    await settingsPage();
    const button = $('[data-check-updates]');
    button.click();
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('Checking…');
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(button.textContent).toBe('Check for updates');
    expect(document.querySelector('.toast').textContent).toBe('You\'re on the latest version 🎉');
  });

  it.each([
    ['en', 'Selvaro is updated with your system’s other software (its package manager).', 'Managed by the system'],
    ['fr', 'Selvaro est mis à jour avec les autres logiciels du système (son gestionnaire de paquets).', 'Géré par le système'],
  ])('installed from the system\'s package (%s): the row says who updates it, with nothing to press', async (lang, sub, note) => {
    serve();
    setLang(lang);
    vi.stubGlobal('__SELVARO__', { notification: {} });
    vi.stubGlobal('__SELVARO_INTERNALS__', { metadata: { updates: 'package-manager' } });
    AppState.user = member;
    await settingsPage();
    expect($('[data-check-updates]')).toBeNull();
    const row = $('[data-updates-by-system]').closest('.set-row');
    expect(row.querySelector('.set-row-sub').textContent).toBe(sub);
    expect($('[data-updates-by-system]').textContent).toBe(note);
  });

  it('chord detail: administrators only, detailed by default, the choice kept in both languages', async () => {
    serve();
    AppState.user = member;
    await settingsPage();
    expect($('[data-chord-detail]')).toBeNull();

    AppState.user = { ...member, role: 'admin' };
    await settingsPage();
    const chips = () => [...document.querySelectorAll('[data-chord-detail]')];
    expect(chips().map((c) => [c.textContent, c.classList.contains('active')])).toEqual([
      ['Detailed (sevenths, sus, slash bass)', true],
      ['Simple (triads and sevenths)', false],
    ]);
    chips()[1].click();
    expect(prefs().chordDetail).toBe('simple');
    expect(chips().map((c) => c.getAttribute('aria-pressed'))).toEqual(['false', 'true']);

    setLang('fr');
    await settingsPage();
    expect(chips().map((c) => [c.textContent, c.classList.contains('active')])).toEqual([
      ['Détaillé (septièmes, sus, accords sur basse)', false],
      ['Simple (accords parfaits et septièmes)', true],
    ]);
  });
});
