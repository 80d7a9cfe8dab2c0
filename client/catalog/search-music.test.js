import { describe, expect, it } from 'vitest';
import { fold, withinOneEdit } from './search-match.js';
import { readKeyQuery, readProgression, searchSongs } from './search-music.js';

const CATALOGUE = [
  { id: 'am', title: 'Lead Me Home', artist: 'Choir', key: 'Am', changes: 'Am F C G Am F C G' },
  { id: 'em', title: 'Morning Light', artist: 'Band', key: 'Em', changes: 'Em C G D Em' },
  { id: 'sev', title: 'Sevenths', artist: 'Band', key: 'C', changes: 'Am7 Fmaj7 C G' },
  { id: 'eb', title: 'Still', artist: 'Ana', key: 'Eb', changes: 'Eb Ab Bb' },
  { id: 'dm', title: 'Psalm', artist: 'Ana', key: 'Dm', changes: 'Dm Bb F C' },
  { id: 'grace', title: 'Amazing Grace', artist: 'Chris Tomlin', key: 'G', changes: 'G C G D' },
  { id: 'faith', title: 'Faithful One', artist: 'Élise Noël', key: 'D', changes: 'D G A' },
  { id: 'old', title: 'Cached before changes', artist: 'Old', key: 'G', chords: ['G', 'G', 'Em', 'N.C.', 'C', 'D'] },
];
const ids = (text, opts) => searchSongs(CATALOGUE, text, opts).map((s) => s.id);

describe('search by music and forgiving words', () => {
  it.each([
    // progressions: as written, transposed only "in any key", sevenths count as their triads
    ['Am F C G', {}, ['am', 'sev']],
    ['Am F C G', { anyKey: true }, ['am', 'sev', 'em', 'dm']],
    ['Lam Fa Do Sol', {}, ['am', 'sev']],
    ['G Am F C', {}, ['am']],
    ['Em C, G D', {}, ['em']],
    ['G Em C D', {}, ['old']],
    ['F C G Am F', {}, ['am']],
    // keys, with enharmonics and French names
    ['Eb', {}, ['eb']],
    ['D#', {}, ['eb']],
    ['D min', {}, ['dm']],
    ['Ré min', {}, ['dm']],
    ['Dm', {}, ['dm']],
    ['Mi mineur', {}, ['em']],
    // words: accents, one slip in long words, several words in any order
    ['gràce', {}, ['grace']],
    ['faithfull', {}, ['faith']],
    ['faithfl', {}, ['faith']],
    ['elise', {}, ['faith']],
    ['tomlin amazing', {}, ['grace']],
    ['grce', {}, []],
    ['gruse', {}, []],
    ['amazingg grase', {}, ['grace']],
  ])('%s %o', (text, opts, expected) => {
    expect(ids(text, opts)).toEqual(expected);
  });

  it('puts songs in the key before songs whose words match, without repeats, within the limit', () => {
    const songs = [
      { id: 'word', title: 'Am I Home', artist: 'x', key: 'C' },
      { id: 'key', title: 'Other', artist: 'y', key: 'Am' },
    ];
    expect(searchSongs(songs, 'Am').map((s) => s.id)).toEqual(['key', 'word']);
    expect(searchSongs(songs, 'Am', { limit: 1 }).map((s) => s.id)).toEqual(['key']);
    // lower case stays a word search
    expect(searchSongs(songs, 'am').map((s) => s.id)).toEqual(['word']);
  });

  it('reads keys and progressions strictly', () => {
    expect(readKeyQuery('Bb major')).toEqual({ pc: 10, minor: false });
    expect(readKeyQuery('f# minor')).toEqual({ pc: 6, minor: true });
    expect(readKeyQuery('Grace')).toBeNull();
    expect(readKeyQuery('do')).toBeNull();
    expect(readProgression('Am')).toBeNull();
    expect(readProgression('Great God')).toBeNull();
    expect(readProgression('C/E F G7 Bbsus4')).toHaveLength(4);
  });

  it('allows exactly one edit', () => {
    const cases = [
      ['faithful', 'faithfull', true],
      ['grace', 'garce', true],
      ['grace', 'grce', true],
      ['grace', 'gracie', true],
      ['grace', 'gruce', true],
      ['grace', 'garse', false],
      ['grace', 'gr', false],
    ];
    for (const [a, b, ok] of cases) expect([a, b, withinOneEdit(a, b)]).toEqual([a, b, ok]);
    expect(fold('Ré Élise ÇA')).toBe('re elise ca');
  });
});
