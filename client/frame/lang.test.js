import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrenchDictionary } from './french.js';
import { byLang, categoryLabel, countText, countWords, currentLang, dateText, greeting, initLang, setLang, translate } from './lang.js';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('language at start', () => {
  it.each([
    ['{"lang":"fr"}', 'fr'],
    ['{"lang":"FR"}', 'en'],
    ['{"lang":"de"}', 'en'],
    ['not json', 'en'],
    [null, 'en'],
  ])('stored %s starts in %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('tonalia.prefs', stored);
    expect(initLang()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });
});

describe('setLang', () => {
  it('keeps the other stored preferences and replaces unreadable ones', () => {
    localStorage.setItem('tonalia.prefs', '{"instrument":"guitar"}');
    setLang('fr');
    expect(JSON.parse(localStorage.getItem('tonalia.prefs'))).toEqual({ instrument: 'guitar', lang: 'fr' });
    localStorage.setItem('tonalia.prefs', '{oops');
    setLang('xx');
    expect(currentLang()).toBe('en');
    expect(JSON.parse(localStorage.getItem('tonalia.prefs'))).toEqual({ lang: 'en' });
  });
});

describe('translate', () => {
  it('is the identity in English and uses the dictionary in French', () => {
    setLang('en');
    expect(translate('Log in')).toBe('Log in');
    setLang('fr');
    expect(translate('Log in')).toBe('Connexion');
    expect(translate('Forward')).toBe('Suivant');
    expect(byLang('Hello', 'Bonjour')).toBe('Bonjour');
  });

  it('warns once per missing text and answers in English', () => {
    setLang('fr');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (let i = 0; i < 3; i++) expect(translate('Not a text of ours')).toBe('Not a text of ours');
    translate('Nor this one');
    expect(warn.mock.calls).toEqual([
      ['[i18n] missing FR key:', 'Not a text of ours'],
      ['[i18n] missing FR key:', 'Nor this one'],
    ]);
  });

  it('has a French text for every key, spaced the French way', () => {
    // The texts so far; pages that gain French add to them.
    expect(FrenchDictionary.size).toBeGreaterThanOrEqual(278);
    for (const [en, fr] of FrenchDictionary) {
      expect(fr, en).toBeTruthy();
      expect(fr, en).not.toMatch(/\S[!?:](\s|$)/u);
    }
  });
});

describe('greeting', () => {
  it.each([
    [0, 'Good morning', 'Bonjour'],
    [11, 'Good morning', 'Bonjour'],
    [12, 'Good afternoon', 'Bon après-midi'],
    [17, 'Good afternoon', 'Bon après-midi'],
    [18, 'Good evening', 'Bonsoir'],
  ])('at %s h', (hour, en, fr) => {
    const at = new Date(2026, 0, 1, hour, 30);
    setLang('en');
    expect(greeting(at)).toBe(en);
    setLang('fr');
    expect(greeting(at)).toBe(fr);
  });
});

describe('plural rules', () => {
  it.each([
    ['en', 0, '0 songs'],
    ['en', 1, '1 song'],
    ['en', 2, '2 songs'],
    ['fr', 0, '0 chanson'],
    ['fr', 1, '1 chanson'],
    ['fr', 1.5, '1.5 chanson'],
    ['fr', 2, '2 chansons'],
  ])('%s %d', (language, n, expected) => {
    setLang(language);
    expect(countWords(n, 'song', 'songs', 'chanson', 'chansons')).toBe(expected);
  });

  it('agrees with the count, not with its shortened form', () => {
    setLang('en');
    expect(countText(1500, '1.5K', 'play', 'plays')).toBe('1.5K plays');
    expect(countText(1, '1', 'play', 'plays')).toBe('1 play');
    setLang('fr');
    expect(countText(1, '1', 'play', 'plays', 'lecture', 'lectures')).toBe('1 lecture');
  });
});

describe('dates and categories in the interface language', () => {
  it('writes dates and the catalogue categories as the language does, leaving unknown categories as typed', () => {
    const day = new Date(2026, 11, 17);
    setLang('en');
    expect(dateText(day)).toBe('12/17/2026');
    expect(categoryLabel('Hymns')).toBe('Hymns');
    setLang('fr');
    expect(dateText(day)).toBe('17/12/2026');
    expect(dateText('not a date')).toBe('');
    expect(categoryLabel('Hymns')).toBe('Cantiques');
    expect(categoryLabel('Praise & Worship')).toBe('Louange et adoration');
    expect(categoryLabel('Youth Night')).toBe('Youth Night');
  });
});
