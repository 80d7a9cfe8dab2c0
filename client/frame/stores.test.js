import { beforeEach, describe, expect, it, vi } from 'vitest';
import { chordVocabulary, Prefs, Recents } from './stores.js';

const DEFAULTS = {
  autoscroll: true,
  showDiagrams: true,
  defaultSpeed: 1,
  instrument: 'piano',
  simplify: false,
  chordDetail: 'detailed',
  notifPractice: true,
  notifFeatures: false,
  notifWeekly: true,
  libView: 'grid',
};

beforeEach(() => localStorage.clear());

describe('chordVocabulary', () => {
  it.each([
    ['nothing stored', null, 'extended'],
    ['detailed', '{"chordDetail":"detailed"}', 'extended'],
    ['simple', '{"chordDetail":"simple"}', 'standard'],
    ['a value from elsewhere', '{"chordDetail":"extended; drop"}', 'extended'],
  ])('%s analyses with the %s vocabulary', (_name, stored, vocabulary) => {
    if (stored !== null) localStorage.setItem('tonalia.prefs', stored);
    expect(chordVocabulary()).toBe(vocabulary);
  });
});

describe('Prefs', () => {
  it.each([
    ['nothing stored', null, DEFAULTS],
    ['unreadable text', '{lang:fr', DEFAULTS],
    ['an array', '[1,2]', DEFAULTS],
    ['the text null', 'null', DEFAULTS],
    ['lang and skill kept beside the defaults', '{"lang":"fr","skill":"advanced"}', { ...DEFAULTS, lang: 'fr', skill: 'advanced' }],
    ['stored values win', '{"autoscroll":false,"instrument":"ukulele"}', { ...DEFAULTS, autoscroll: false, instrument: 'ukulele' }],
  ])('get with %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('tonalia.prefs', stored);
    expect(Prefs.get()).toEqual(expected);
  });

  it('the first set stores every default with the change', () => {
    Prefs.set({ instrument: 'guitar' });
    expect(JSON.parse(localStorage.getItem('tonalia.prefs'))).toEqual({ ...DEFAULTS, instrument: 'guitar' });
  });

  it('a full storage drops the write without raising', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => Prefs.set({ libView: 'list' })).not.toThrow();
    expect(() => Recents.touch('a')).not.toThrow();
    spy.mockRestore();
  });
});

describe('Recents', () => {
  it('keeps the newest 30, one entry per song', () => {
    for (let i = 1; i <= 31; i++) Recents.touch(`s${i}`, 0.5, 1000 + i);
    const list = Recents.get();
    expect(list).toHaveLength(30);
    expect(list[0].id).toBe('s31');
    expect(list.some((e) => e.id === 's1')).toBe(false);
  });

  it('moves a replayed song to the front, keeping or resetting its progress', () => {
    Recents.touch('a', 0.7, 1);
    Recents.touch('b', 0.2, 2);
    Recents.touch('a', undefined, 3);
    expect(Recents.get()).toEqual([
      { id: 'a', ts: 3, progress: 0.7 },
      { id: 'b', ts: 2, progress: 0.2 },
    ]);
    Recents.touch('a', 0, 4);
    expect(Recents.progress('a')).toBe(0);
    expect(Recents.progress('never')).toBe(0);
  });

  it.each([['{broken'], ['{"id":1}'], ['[null, {"ts":1}, {"id":"x","ts":2,"progress":0.3}]']])(
    'reads damaged text %s as what it can',
    (text) => {
      localStorage.setItem('tonalia.recents.v2', text);
      const list = Recents.get();
      expect(Array.isArray(list)).toBe(true);
      expect(list.every((e) => e.id != null)).toBe(true);
    },
  );

  it('counts practice days by local calendar day and joins the catalogue', () => {
    const day = (d, h) => new Date(2026, 2, d, h).getTime();
    for (let i = 0; i < 10; i++) Recents.touch('same', 0.1, day(5, 8 + i));
    Recents.touch('other', 0.1, day(6, 23));
    expect(Recents.practiceDays()).toBe(2);
    // A streak runs back from today, or from yesterday before today's practice.
    expect(Recents.practiceStreak(undefined, day(6, 9))).toBe(2);
    expect(Recents.practiceStreak(undefined, day(7, 9))).toBe(2);
    expect(Recents.practiceStreak(undefined, day(8, 9))).toBe(0);
    expect(Recents.practiceStreak([], day(6, 9))).toBe(0);
    expect(Recents.continueList([{ id: 'other', title: 'T' }]).map((e) => e.song.title)).toEqual(['T']);
  });
});
