// Local stores that survive restarts without an account: the user's preferences and the
// recently played songs. Storage may be missing, full or hold text another version wrote;
// none of that ever reaches a page as an error.

export const PREFS_KEY = 'tonalia.prefs';
export const RECENTS_KEY = 'tonalia.recents.v2';
export const RECENTS_LIMIT = 30;

// Every key the interface keeps in local storage, with its owner.
export const StorageKeys = Object.freeze({
  prefs: PREFS_KEY, // preferences object (this module; `lang` written by setLang)
  recents: RECENTS_KEY, // recents array (this module; written by the player)
  songsPrefix: 'selv.songs.', // + user id or "anon": catalogue list (catalogue cache)
  meCache: 'selv.me.cache', // last known user record or "null" (session)
  loggedOut: 'selv.loggedOut', // time of the last sign-out in ms (session)
  lastNotif: 'selv.lastNotif', // last notification announced by the system (page frame)
  syncOffsetMs: 'selv.syncOffsetMs', // player's chord-display lead in ms, default "0"
  songViewPrefix: 'selv.songView.', // + user id or "anon": each song's transposition and capo, and the last instrument (player)
  lastPractice: 'selv.lastPractice', // last practice reminder in ms
  lastWeekly: 'selv.lastWeekly', // last weekly summary in ms
  swgen: 'selv.swgen', // generation tag of the offline cache
});

const PREF_DEFAULTS = Object.freeze({
  autoscroll: true,
  showDiagrams: true,
  defaultSpeed: 1,
  instrument: 'piano',
  // Full chords unless the player asks for triads: the analysis's sevenths and suspensions
  // are what a musician reads the chart for.
  simplify: false,
  // How new analyses name chords: "detailed" (sevenths, sus, slash basses) or "simple".
  chordDetail: 'detailed',
  notifPractice: true,
  notifFeatures: false,
  notifWeekly: true,
  libView: 'grid',
});

export function storageGet(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Full or disabled storage: the write is dropped, the page goes on.
  }
}

export function storageRemove(key) {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // As above.
  }
}

// Parses stored JSON; anything unreadable counts as absent (undefined).
export function readJson(key) {
  const text = storageGet(key);
  if (text == null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export const Prefs = {
  defaults: PREF_DEFAULTS,

  get() {
    const stored = readJson(PREFS_KEY);
    return { ...PREF_DEFAULTS, ...(isPlainObject(stored) ? stored : {}) };
  },

  set(changes) {
    storageSet(PREFS_KEY, JSON.stringify({ ...Prefs.get(), ...changes }));
  },
};

// The engine's vocabulary for the chord detail chosen in the settings; anything unreadable in
// the store counts as the default, the detailed one.
export function chordVocabulary(prefs = Prefs.get()) {
  return prefs?.chordDetail === 'simple' ? 'standard' : 'extended';
}

export const Recents = {
  get() {
    const stored = readJson(RECENTS_KEY);
    // Entries without an id can only come from a damaged store; they would match nothing.
    return Array.isArray(stored) ? stored.filter((e) => isPlainObject(e) && e.id != null) : [];
  },

  touch(id, progress, now = Date.now()) {
    let old = null;
    const rest = Recents.get().filter((e) => {
      // Ids are compared as text: the service's ids and the path piece of /song/{id}
      // may differ in type for the same song.
      if (String(e.id) !== String(id)) return true;
      old ??= e;
      return false;
    });
    const kept = typeof progress === 'number' && Number.isFinite(progress) ? progress : old?.progress ?? 0;
    rest.unshift({ id, ts: now, progress: kept });
    storageSet(RECENTS_KEY, JSON.stringify(rest.slice(0, RECENTS_LIMIT)));
  },

  progress(id) {
    const entry = Recents.get().find((e) => String(e.id) === String(id));
    return typeof entry?.progress === 'number' ? entry.progress : 0;
  },

  // Distinct local calendar days among the recents: the practice streak the pages show.
  practiceDays(list = Recents.get()) {
    const days = new Set();
    for (const e of list) {
      const d = new Date(e.ts);
      if (!Number.isNaN(d.getTime())) days.add(`${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`);
    }
    return days.size;
  },

  // Consecutive local calendar days with practice, ending today (or yesterday, when today's
  // practice has not happened yet); 0 without any.
  practiceStreak(list = Recents.get(), now = Date.now()) {
    const key = (d) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
    const days = new Set();
    for (const e of list) {
      const d = new Date(e.ts);
      if (!Number.isNaN(d.getTime())) days.add(key(d));
    }
    const day = new Date(now);
    if (!days.has(key(day))) day.setDate(day.getDate() - 1);
    let streak = 0;
    while (days.has(key(day))) {
      streak++;
      day.setDate(day.getDate() - 1);
    }
    return streak;
  },

  // The recents joined with their catalogue records, songs no longer in the catalogue skipped.
  continueList(songs, list = Recents.get()) {
    const byId = new Map((songs || []).map((s) => [String(s.id), s]));
    return list.flatMap((e) => {
      const song = byId.get(String(e.id));
      return song ? [{ ...e, song }] : [];
    });
  },
};
