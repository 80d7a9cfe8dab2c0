import { describe, it, expect, beforeEach } from 'vitest';
import { chordsPage } from './chords-page.js';
import { quizPage } from './quiz-page.js';
import { setLang } from '../frame/lang.js';
import { Chords } from '../theory/chords.js';

const texts = (sel) => [...document.querySelectorAll(sel)].map((el) => el.textContent.trim());

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div>';
  setLang('en');
});

describe('chord reference', () => {
  it('shows the primary chords of G with their notes', () => {
    chordsPage('7');
    expect(texts('.pc4j-name').map((t) => t.split(' ')[0])).toEqual(['G', 'Am', 'Bm', 'C', 'D', 'Em']);
    expect(texts('.pc4j-notes')[4]).toBe('D · F# · A');
    expect(texts('.pchip.active')).toEqual(['Key of G']);
    expect(document.querySelectorAll('.pc4j-piano svg')).toHaveLength(6);
  });

  it('lists every quality of the root in vocabulary order', () => {
    chordsPage(undefined);
    const names = texts('.chordlib-name');
    expect(names.slice(0, 4)).toEqual(['C6', 'C7', 'C', 'Cm']);
    expect(names.slice(-2)).toEqual(['Cm7b5', 'Cadd9']);
    expect(texts('.chordlib-sub').at(-1)).toBe('C · D · E · G');
  });

  it('writes solfège names in French, chords and notes alike', () => {
    setLang('fr');
    chordsPage('10');
    expect(texts('.pchip.active')).toEqual(['Tonalité de Sib']);
    expect(texts('.pchip').slice(0, 3)).toEqual(['Do', 'Réb', 'Ré']);
    expect(texts('.pc4j-name')).toEqual(['Sib majeur · I', 'Dom mineur · ii', 'Rém mineur · iii', 'Mib majeur · IV', 'Fa majeur · V', 'Solm mineur · vi']);
    expect(texts('.pc4j-notes')[0]).toBe('Sib · Ré · Fa');
    expect(document.querySelector('.section-head h2').textContent).toBe('Tous les accords de Sib');
  });

  // Each key written as its major key spells it: chips, primary chords, the chord library and notes.
  it.each([
    ['5', 'F', ['F', 'Gm', 'Am', 'Bb', 'C', 'Dm'], 'Bb · D · F', 'Fm · F · Ab · C'],
    ['10', 'Bb', ['Bb', 'Cm', 'Dm', 'Eb', 'F', 'Gm'], 'Eb · G · Bb', 'Bbm · Bb · Db · F'],
    ['3', 'Eb', ['Eb', 'Fm', 'Gm', 'Ab', 'Bb', 'Cm'], 'Ab · C · Eb', 'Ebm · Eb · Gb · Bb'],
    ['8', 'Ab', ['Ab', 'Bbm', 'Cm', 'Db', 'Eb', 'Fm'], 'Db · F · Ab', 'Abm · Ab · B · Eb'],
    ['1', 'Db', ['Db', 'Ebm', 'Fm', 'Gb', 'Ab', 'Bbm'], 'Gb · Bb · Db', 'Dbm · Db · E · Ab'],
    ['4', 'E', ['E', 'F#m', 'G#m', 'A', 'B', 'C#m'], 'A · C# · E', 'Em · E · G · B'],
    ['11', 'B', ['B', 'C#m', 'D#m', 'E', 'F#', 'G#m'], 'E · G# · B', 'Bm · B · D · F#'],
  ])('/chords/%s is written in %s', (piece, key, primaries, fourthNotes, minorLine) => {
    chordsPage(piece);
    expect(texts('.pchip.active')).toEqual([`Key of ${key}`]);
    expect(texts('.pchip')).toEqual(['C', 'Db', 'D', 'Eb', 'E', 'F', 'Gb', 'G', 'Ab', 'A', 'Bb', 'B'].map((n) => (n === key ? `Key of ${n}` : n)));
    expect(texts('.pc4j-name').map((t) => t.split(' ')[0])).toEqual(primaries);
    expect(texts('.pc4j-notes')[3]).toBe(fourthNotes);
    const names = texts('.chordlib-name');
    const subs = texts('.chordlib-sub');
    const m = names.indexOf(`${key}m`);
    expect(`${names[m]} · ${subs[m]}`).toBe(minorLine);
    expect(names.every((n) => !/[A-G]#/.test(n) || !key.includes('b'))).toBe(true);
  });
});

describe('chord quiz', () => {
  const options = () => [...document.querySelectorAll('.quiz-option')];
  // The lit keys name the right answer: the option whose tones light exactly those keys, with the
  // darker key as its root.
  const rightOption = () => {
    const lit = [...document.querySelectorAll('.quiz-keys rect')]
      .filter((r) => r.getAttribute('stroke') === '#17382C')
      .map((r) => Number(r.dataset.pc));
    const root = Number(document.querySelector('.quiz-keys rect[fill="#A9D583"]').dataset.pc);
    return options().find((o) => {
      const chord = o.dataset.chord;
      return Chords.parse(chord).root === root
        && Chords.tones(chord).slice().sort((a, b) => a - b).join() === lit.slice().sort((a, b) => a - b).join();
    });
  };

  it('ignores a second answer to the same question', () => {
    quizPage();
    const wrong = options().find((o) => o !== rightOption());
    wrong.click();
    expect(document.querySelector('.quiz-feedback').textContent).toMatch(/^✗ It was /);
    rightOption().click();
    expect(document.querySelector('[data-score]').textContent).toBe('0');
    expect(document.querySelectorAll('.quiz-option.wrong')).toHaveLength(1);
    expect(options().every((o) => o.disabled)).toBe(true);
  });

  it.each([[10, 'Excellent! You know your chords.'], [5, 'Nice work — keep practicing.'], [4, 'Keep at it — review the chord library.']])(
    '%i right answers end on "%s"',
    (right, message) => {
      quizPage();
      for (let i = 0; i < 10; i++) {
        expect(document.querySelector('[data-qnum]').textContent).toBe(`${i + 1} / 10`);
        const target = i < right ? rightOption() : options().find((o) => o !== rightOption());
        target.click();
        expect(document.querySelector('.quiz-next').disabled).toBe(false);
        document.querySelector('.quiz-next').click();
      }
      expect(document.querySelector('.quiz-final-score').textContent).toBe(`${right} / 10`);
      expect(document.querySelector('.quiz-final-msg').textContent).toBe(message);
      expect(document.querySelector('.quiz-progress-fill').style.width).toBe('90%');
      expect(document.querySelector('.quiz-card a[href="/chords"]')).not.toBeNull();
    },
  );
});
