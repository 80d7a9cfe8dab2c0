import { describe, expect, it } from 'vitest';
import {
  artistsByName,
  categoryIcon,
  catalogChords,
  continueCards,
  countArtists,
  curatedCollections,
  formatPracticeTime,
  groupKeys,
  libraryIndex,
  libraryRows,
  mostPlayed,
  practiceSeconds,
  relatedArtists,
  shortPracticeTime,
  topArtists,
} from './derive.js';

const song = (id, fields = {}) => ({ id, title: `Song ${id}`, artist: 'A', ...fields });

describe('most played', () => {
  it('sorts by plays, absent counting as 0, equal counts in catalogue order', () => {
    const list = [song('a', { plays: 2 }), song('b'), song('c', { plays: 5 }), song('d', { plays: 2 }), song('e', { plays: 0 })];
    expect(mostPlayed(list).map((s) => s.id)).toEqual(['c', 'a', 'd', 'b', 'e']);
    expect(mostPlayed(list, 2).map((s) => s.id)).toEqual(['c', 'a']);
    expect(list.map((s) => s.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});

describe('practice time', () => {
  it.each([
    [0, '0m', '0m'],
    [29, '0m', '0m'],
    [3599, '60m', '60m'],
    [3600, '1h 0m', '1h'],
    [7500, '2h 5m', '2h'],
    [5400, '1h 30m', '2h'],
  ])('%i s reads %s (narrow: %s)', (total, wide, narrow) => {
    expect(formatPracticeTime(total)).toBe(wide);
    expect(shortPracticeTime(total)).toBe(narrow);
  });

  it('counts only this listener’s own history: the part of each listed song they reached', () => {
    const songs = [song('a', { plays: 300, duration: 200 }), song('b', { plays: 2 }), song('c', { duration: 100 }), song('d', { duration: 60 })];
    const recents = [{ id: 'a', progress: 0.5 }, { id: 'b', progress: 1 }, { id: 'd', progress: 7 }, { id: 'gone', progress: 1 }];
    expect(practiceSeconds(songs, recents)).toBe(160);
    expect(practiceSeconds(songs, [])).toBe(0);
    expect(practiceSeconds(songs)).toBe(0);
  });
});

describe('artists', () => {
  const list = [
    song('1', { artist: 'bethel', plays: 1 }),
    song('2', { artist: 'Sinach', plays: 10, category: 'Gospel' }),
    song('3', { artist: 'Bethel', plays: 4, category: 'Gospel' }),
    song('4', { artist: 'Sinach', plays: 1 }),
    song('5', { artist: '', category: 'Gospel' }),
    song('6', { artist: 'Äbba', category: 'Gospel' }),
    song('7', { artist: 'Bethel' }),
  ];

  it('groups by exact text and sorts names in code-unit order (case-sensitive)', () => {
    const names = artistsByName(list).map((a) => `${a.name}:${a.songs.length}:${a.plays}`);
    expect(names).toEqual([':1:0', 'Bethel:2:4', 'Sinach:2:11', 'bethel:1:1', 'Äbba:1:0']);
    expect(countArtists(list)).toBe(4);
  });

  it('ranks by song count, ties in order of first appearance', () => {
    expect(topArtists(list, 3).map((a) => a.name)).toEqual(['Sinach', 'Bethel', 'bethel']);
  });

  it('finds related artists in the category, in catalogue order, without the artist itself', () => {
    expect(relatedArtists(list, 'Sinach', 'Gospel').map((a) => a.name)).toEqual(['Bethel', '', 'Äbba']);
    expect(relatedArtists(list, 'Sinach', 'Gospel', 1).map((a) => a.name)).toEqual(['Bethel']);
    expect(relatedArtists(list, 'Sinach', undefined)).toEqual([]);
  });
});

describe('curated collections', () => {
  it('beginner songs, the biggest category (first met on a tie) and the twelve most played', () => {
    const list = [
      song('easy', { chords: ['C', 'G', 'Am', 'F'], category: 'Hymns' }),
      song('hard', { chords: ['C', 'D', 'E', 'F', 'G', 'A', 'B', 'Bb'], category: 'Gospel' }),
      song('long', { nBeats: 400, category: 'Gospel' }),
      song('short', { nBeats: 10, category: 'Hymns', plays: 3 }),
      ...Array.from({ length: 12 }, (_, i) => song(`p${i}`, { plays: 100 - i, chords: ['C', 'D', 'E', 'F', 'G'] })),
    ];
    const [beginner, top, most] = curatedCollections(list);
    expect(beginner.songs.map((s) => s.id)).toEqual(['easy', 'short']);
    expect(top.title).toEqual(['Hymns', 'Hymns']);
    expect(top.songs.map((s) => s.id)).toEqual(['easy', 'short']);
    expect(most.songs).toHaveLength(12);
    expect(most.songs[0].id).toBe('p0');
    expect(most.songs.map((s) => s.id)).not.toContain('short');
  });

  it('with no category at all the middle collection is "Worship" and empty', () => {
    const [, top] = curatedCollections([song('a'), song('b')]);
    expect(top.title[0]).toBe('Worship');
    expect(top.songs).toEqual([]);
  });

  it('maps categories to icons, unknown ones to "music"', () => {
    expect(['Gospel', 'Hymns', 'Soul Music', 'African Gospel', 'Praise & Worship', 'Jazz', 'toString'].map(categoryIcon)).toEqual([
      'flame', 'piano', 'zap', 'map-pin', 'music', 'music', 'music',
    ]);
  });
});

describe('keys and chords', () => {
  it('groups by key with "?" for none, in code-unit order', () => {
    const groups = groupKeys([song('1', { key: 'G' }), song('2'), song('3', { key: 'Am' }), song('4', { key: 'G' }), song('5', { key: 'C#m' })]);
    expect([...groups.keys()]).toEqual(['?', 'Am', 'C#m', 'G']);
    expect(groups.get('G').map((s) => s.id)).toEqual(['1', '4']);
  });

  it('unions the distinct chords of every song, enharmonics once', () => {
    expect([...catalogChords([song('1', { chords: ['N.C.', 'Bb', 'F'] }), song('2', { chords: ['A#', 'Gm'] }), song('3')])]).toEqual(['A#', 'F', 'Gm']);
  });
});

describe('home continue cards', () => {
  it('shows the progress of continued songs only: nothing played, no cards', () => {
    const list = [song('a', { plays: 200 }), song('b', { plays: 1 }), song('c', { plays: 50 }), song('d', { plays: 400 })];
    expect(continueCards(list, [])).toEqual([]);
    const continued = [{ song: list[2], progress: 0.456 }, { song: list[0], progress: undefined }];
    expect(continueCards(list, continued).map((c) => [c.song.id, c.percent])).toEqual([['c', 46], ['a', 0]]);
  });
});

describe('library rows', () => {
  const base = [
    song('old', { createdAt: 1, title: 'Amazing Grace', category: 'Hymns' }),
    song('new', { createdAt: 3, title: 'Way Maker', artist: 'Sinach' }),
    song('mid', { createdAt: 2, title: 'Oceans', artist: 'Hillsong' }),
    song('none', { title: 'Undated' }),
  ];
  const index = libraryIndex(base);

  it.each([
    ['all, newest first, undated last', {}, ['new', 'mid', 'old', 'none']],
    ['favourites', { view: 'favorites', isFavorite: (id) => id === 'old' || id === 'mid' }, ['mid', 'old']],
    ['recent keeps the history order', { view: 'recent', recents: [{ id: 'old' }, { id: 'gone' }, { id: 'new' }] }, ['old', 'new']],
    ['search over title, artist and category', { search: '  HYMN ' }, ['old']],
    ['search spans the joined text', { search: 'maker sinach' }, ['new']],
    ['search inside a view', { view: 'recent', recents: [{ id: 'mid' }, { id: 'new' }], search: 'oce' }, ['mid']],
    ['no match', { search: 'zzz' }, []],
  ])('%s', (_name, options, ids) => {
    expect(libraryRows(index, options).map((s) => s.id)).toEqual(ids);
  });
});
