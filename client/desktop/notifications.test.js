import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLang } from '../frame/lang.js';
import {
  PRACTICE_EVERY_MS,
  WEEKLY_EVERY_MS,
  announceFeedItem,
  checkReminders,
  dueReminders,
  notificationPermission,
  notify,
  requestNotificationPermission,
  scheduleReminders,
  stopReminders,
} from './notifications.js';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

// The host's notification module: `granted` is what it says now, `answer` what a request gives.
function hostGlobal({ granted = true, answer = 'granted', send = async () => null } = {}) {
  const sent = [];
  const notification = {
    isPermissionGranted: vi.fn(async () => granted),
    requestPermission: vi.fn(async () => answer),
    sendNotification: vi.fn(async (o) => {
      sent.push(o);
      return send(o);
    }),
  };
  return { g: { __SELVARO__: { notification } }, notification, sent };
}

// A browser's Notification API with the given permission and answer to a request.
function browserGlobal(permission, answer = permission) {
  const shown = [];
  function Notification(title, options) {
    shown.push({ title, ...options });
  }
  Notification.permission = permission;
  Notification.requestPermission = vi.fn(async () => answer);
  return { g: { Notification }, shown, Notification };
}

beforeEach(() => {
  localStorage.clear();
  setLang('en');
});
afterEach(() => {
  stopReminders();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('permission and notify', () => {
  it.each([
    ['host granted', () => hostGlobal().g, 'granted', 'granted'],
    ['host not granted, request refused', () => hostGlobal({ granted: false, answer: 'denied' }).g, 'default', 'denied'],
    ['host not granted, request granted', () => hostGlobal({ granted: false }).g, 'default', 'granted'],
    ['browser default, user grants', () => browserGlobal('default', 'granted').g, 'default', 'granted'],
    ['browser denied is not asked again', () => browserGlobal('denied', 'granted').g, 'denied', 'denied'],
    ['no notifications at all', () => ({}), 'unsupported', 'unsupported'],
  ])('%s', async (_name, make, state, requested) => {
    const g = make();
    expect(await notificationPermission(g)).toBe(state);
    expect(await requestNotificationPermission(g)).toBe(requested);
  });

  it('sends the title alone when the body is empty, and asks the host only when needed', async () => {
    const { g, sent, notification } = hostGlobal({ granted: false });
    expect(await notify('Selvaro', '', g)).toBe(true);
    expect(await notify('Selvaro', 'Body', g)).toBe(true);
    expect(sent).toEqual([{ title: 'Selvaro' }, { title: 'Selvaro', body: 'Body' }]);
    expect(notification.requestPermission).toHaveBeenCalledTimes(2);
  });

  it('never asks a browser user on its own, and reports failures as false', async () => {
    const asking = browserGlobal('default', 'granted');
    expect(await notify('Selvaro', 'x', asking.g)).toBe(false);
    expect(asking.Notification.requestPermission).not.toHaveBeenCalled();
    const granted = browserGlobal('granted');
    expect(await notify('Selvaro', 'x', granted.g)).toBe(true);
    expect(granted.shown).toEqual([{ title: 'Selvaro', body: 'x', icon: '/pwa-192.png' }]);
    const broken = hostGlobal({ send: async () => Promise.reject(new Error('no daemon')) });
    expect(await notify('Selvaro', 'x', broken.g)).toBe(false);
  });
});

describe('reminders', () => {
  const on = { notifPractice: true, notifWeekly: true };
  it.each([
    ['never shown', on, 10 * DAY, { practice: 0, weekly: 0 }, ['practice', 'weekly']],
    ['practice 22 hours ago', on, 10 * DAY, { practice: 10 * DAY - 22 * HOUR, weekly: 10 * DAY - HOUR }, []],
    ['practice exactly 23 hours ago', on, 10 * DAY, { practice: 10 * DAY - PRACTICE_EVERY_MS, weekly: 10 * DAY - HOUR }, ['practice']],
    // A day boundary does not matter: 23 hours, not a calendar day.
    ['yesterday evening to this morning', on, 10 * DAY + 8 * HOUR, { practice: 9 * DAY + 20 * HOUR, weekly: 9 * DAY }, []],
    ['weekly one ms short of a week', on, 30 * DAY, { practice: 30 * DAY, weekly: 30 * DAY - WEEKLY_EVERY_MS + 1 }, []],
    ['weekly a full week ago', on, 30 * DAY, { practice: 30 * DAY, weekly: 30 * DAY - WEEKLY_EVERY_MS }, ['weekly']],
    ['both switched off', { notifPractice: false, notifWeekly: false }, 10 * DAY, { practice: 0, weekly: 0 }, []],
    ['a stored time in the future (clock set back)', on, 10 * DAY, { practice: 11 * DAY, weekly: 11 * DAY }, []],
  ])('%s', (_name, prefs, now, last, due) => {
    expect(dueReminders(prefs, now, last)).toEqual(due);
  });

  it('stores the time of a shown reminder only, and reads stored text times', async () => {
    const now = 50 * DAY;
    localStorage.setItem('selv.lastPractice', String(now - 2 * HOUR));
    localStorage.setItem('selv.lastWeekly', 'garbage');
    const { g, sent } = hostGlobal();
    expect(await checkReminders(now, g)).toEqual(['weekly']);
    expect(sent).toEqual([{ title: 'Your week with Selvaro', body: 'Open the app to see your practice summary.' }]);
    expect(localStorage.getItem('selv.lastWeekly')).toBe(String(now));
    expect(localStorage.getItem('selv.lastPractice')).toBe(String(now - 2 * HOUR));

    localStorage.clear();
    const refused = hostGlobal({ granted: false, answer: 'denied' });
    expect(await checkReminders(now, refused.g)).toEqual([]);
    expect(localStorage.getItem('selv.lastPractice')).toBeNull();
  });

  it('checks 9 s after scheduling, then every hour from the scheduling, in French when chosen', async () => {
    vi.useFakeTimers({ now: 100 * DAY });
    setLang('fr');
    const { g, sent } = hostGlobal();
    scheduleReminders(g);
    await vi.advanceTimersByTimeAsync(8_999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((s) => s.title)).toEqual(['Selvaro', 'Votre semaine avec Selvaro']);
    expect(sent[0].body).toBe('C\'est l\'heure de pratiquer — gardez votre série ! 🎹');
    localStorage.removeItem('selv.lastPractice');
    await vi.advanceTimersByTimeAsync(HOUR - 9_001);
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(3);
  });
});

describe('feed items', () => {
  it.each([
    ['shown', () => browserGlobal('granted').g, true, '7'],
    ['permission refused for good', () => browserGlobal('denied').g, false, '7'],
    ['permission not asked yet: offered again later', () => browserGlobal('default').g, false, null],
    ['the notification service fails: offered again later', () => hostGlobal({ send: async () => Promise.reject(new Error('x')) }).g, false, null],
    ['no notification support at all', () => ({}), false, '7'],
  ])('%s', async (_name, make, shown, stored) => {
    expect(await announceFeedItem({ id: 7, text: 'New song' }, make())).toBe(shown);
    expect(localStorage.getItem('selv.lastNotif')).toBe(stored);
  });

  it('announces one item once, even when two top bars ask at the same moment', async () => {
    const { g, sent } = hostGlobal();
    await Promise.all([announceFeedItem({ id: 3, text: 'A' }, g), announceFeedItem({ id: 3, text: 'A' }, g)]);
    await announceFeedItem({ id: 3, text: 'A' }, g);
    expect(sent).toEqual([{ title: 'Selvaro', body: 'A' }]);
  });
});
