// System notifications: the host's notification module inside the desktop window, the
// browser's Notification API elsewhere, behind one small set of functions; plus the practice
// and weekly reminders, which only fire while the application is open.
import { byLang } from '../frame/lang.js';
import { Prefs, StorageKeys, storageGet, storageSet } from '../frame/stores.js';

export const FIRST_REMINDER_MS = 9_000;
export const REMINDER_EVERY_MS = 60 * 60_000;
export const PRACTICE_EVERY_MS = 82_800_000; // 23 hours, so a daily habit may drift an hour
export const WEEKLY_EVERY_MS = 604_800_000; // 7 days

function hostModule(g = globalThis) {
  try {
    return g.__SELVARO__?.notification ?? null;
  } catch {
    return null;
  }
}

function browserApi(g = globalThis) {
  try {
    return typeof g.Notification === 'function' ? g.Notification : null;
  } catch {
    return null;
  }
}

// Never asks the user.
export async function notificationPermission(g = globalThis) {
  const host = hostModule(g);
  if (host) {
    try {
      return (await host.isPermissionGranted()) ? 'granted' : 'default';
    } catch {
      return 'default';
    }
  }
  const api = browserApi(g);
  return api ? String(api.permission) : 'unsupported';
}

export async function requestNotificationPermission(g = globalThis) {
  const host = hostModule(g);
  if (host) {
    try {
      if (await host.isPermissionGranted()) return 'granted';
      return (await host.requestPermission()) === 'granted' ? 'granted' : 'denied';
    } catch {
      return 'denied';
    }
  }
  const api = browserApi(g);
  if (!api) return 'unsupported';
  // An answer the user already gave is kept: the browser would not ask again anyway.
  if (api.permission !== 'default') return String(api.permission);
  try {
    return String(await api.requestPermission());
  } catch {
    return 'denied';
  }
}

// What became of one notification: 'shown', 'refused' (no permission), 'failed' (the system
// would not take it) or 'unsupported'.
async function deliver(title, body, g) {
  const host = hostModule(g);
  if (host) {
    try {
      let granted = await host.isPermissionGranted();
      if (!granted) granted = (await host.requestPermission()) === 'granted';
      if (!granted) return 'refused';
      await host.sendNotification(body ? { title, body } : { title });
      return 'shown';
    } catch {
      return 'failed';
    }
  }
  const api = browserApi(g);
  if (!api) return 'unsupported';
  // A browser tab never asks on its own initiative: only a click in the settings does.
  if (api.permission !== 'granted') return api.permission === 'denied' ? 'refused' : 'failed';
  try {
    new api(title, { body, icon: '/pwa-192.png' });
    return 'shown';
  } catch {
    return 'failed';
  }
}

// True when a notification was handed to the system.
export async function notify(title, body = '', g = globalThis) {
  return (await deliver(String(title), body ? String(body) : '', g)) === 'shown';
}

export function notificationSettingText(key) {
  switch (key) {
    case 'notifPractice':
      return {
        title: byLang('Practice reminders on', 'Rappels de pratique activés'),
        body: byLang('We\'ll nudge you daily to keep your streak going.', 'Un rappel quotidien pour garder votre série.'),
      };
    case 'notifFeatures':
      return {
        title: byLang('New-feature alerts on', 'Alertes nouveautés activées'),
        body: byLang('You\'ll hear about new Selvaro features.', 'Vous serez informé des nouveautés Selvaro.'),
      };
    case 'notifWeekly':
      return {
        title: byLang('Weekly summary on', 'Résumé hebdomadaire activé'),
        body: byLang('A digest of your practice activity, weekly.', 'Un résumé hebdomadaire de votre pratique.'),
      };
    default:
      return { title: 'Selvaro', body: byLang('Notifications enabled', 'Notifications activées') };
  }
}

export function announceNotificationSetting(key, g = globalThis) {
  const { title, body } = notificationSettingText(key);
  return notify(title, body, g);
}

function storedTime(key) {
  const n = Number(storageGet(key));
  return Number.isFinite(n) ? n : 0;
}

// Which reminders are due at `now`, given the preferences and when each was last shown (ms
// since the epoch, 0 for never). A clock set back makes the difference negative: nothing is
// due until the stored time has passed again by the full interval.
export function dueReminders(prefs, now, last) {
  const due = [];
  if (prefs.notifPractice && now - (last.practice || 0) >= PRACTICE_EVERY_MS) due.push('practice');
  if (prefs.notifWeekly && now - (last.weekly || 0) >= WEEKLY_EVERY_MS) due.push('weekly');
  return due;
}

const REMINDERS = {
  practice: {
    key: StorageKeys.lastPractice,
    text: () => ({
      title: 'Selvaro',
      body: byLang('Time to practice — keep your streak going! 🎹', 'C\'est l\'heure de pratiquer — gardez votre série ! 🎹'),
    }),
  },
  weekly: {
    key: StorageKeys.lastWeekly,
    text: () => ({
      title: byLang('Your week with Selvaro', 'Votre semaine avec Selvaro'),
      body: byLang('Open the app to see your practice summary.', 'Ouvrez l\'app pour voir votre résumé de pratique.'),
    }),
  },
};

// One reminder check. A reminder that could not be shown keeps its old time, so the next
// hourly check tries again.
export async function checkReminders(now = Date.now(), g = globalThis) {
  const last = { practice: storedTime(REMINDERS.practice.key), weekly: storedTime(REMINDERS.weekly.key) };
  const shown = [];
  for (const name of dueReminders(Prefs.get(), now, last)) {
    const { title, body } = REMINDERS[name].text();
    if (await notify(title, body, g)) {
      storageSet(REMINDERS[name].key, String(now));
      shown.push(name);
    }
  }
  return shown;
}

let reminderTimers = null;

export function scheduleReminders(g = globalThis) {
  const run = () => checkReminders(Date.now(), g).catch(() => []);
  // The two timers are independent: the hourly one counts from now, not from the first check.
  const first = setTimeout(run, FIRST_REMINDER_MS);
  const hourly = setInterval(run, REMINDER_EVERY_MS);
  reminderTimers = { first, hourly };
  return reminderTimers;
}

export function stopReminders() {
  if (!reminderTimers) return;
  clearTimeout(reminderTimers.first);
  clearInterval(reminderTimers.hourly);
  reminderTimers = null;
}

const announcing = new Set();

// A new item of the service's notification feed as a system notification. The item counts as
// announced only once the system took it, or when notifications are refused or impossible
// here: an item that could not be shown yet (permission not asked in this browser, no
// notification service running) is offered again by the next top bar.
export async function announceFeedItem(item, g = globalThis) {
  const id = String(item?.id ?? '');
  if (!id || id === storageGet(StorageKeys.lastNotif) || announcing.has(id)) return false;
  announcing.add(id);
  try {
    const outcome = await deliver('Selvaro', String(item.text ?? ''), g);
    if (outcome !== 'failed') storageSet(StorageKeys.lastNotif, id);
    return outcome === 'shown';
  } finally {
    announcing.delete(id);
  }
}
