import { describe, expect, it } from 'vitest';
import { namesFromFileName, tagsFromBytes } from './tags.js';

const bytes = (...parts) =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...new TextEncoder().encode(p)] : Array.isArray(p) ? p : [p])));
const le32 = (n) => [n & 255, (n >> 8) & 255, (n >> 16) & 255, (n >>> 24) & 255];
const be32 = (n) => [(n >>> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255];
const syncsafe = (n) => [(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127];

function id3(major, frames) {
  const body = frames.flatMap(([id, enc, text]) => {
    const payload = [enc, ...(enc === 1 ? [0xff, 0xfe, ...[...text].flatMap((c) => [c.charCodeAt(0), 0])] : [...new TextEncoder().encode(text)])];
    return [...new TextEncoder().encode(id), ...(major === 4 ? syncsafe(payload.length) : be32(payload.length)), 0, 0, ...payload];
  });
  return bytes('ID3', major, 0, 0, syncsafe(body.length + 10), body, new Array(10).fill(0));
}
function vorbis(comments) {
  const entries = comments.flatMap((c) => [...le32(new TextEncoder().encode(c).length), ...new TextEncoder().encode(c)]);
  return [...le32(3), ...new TextEncoder().encode('lib'), ...le32(comments.length), ...entries];
}
const flac = (comments) => {
  const block = vorbis(comments);
  return bytes('fLaC', 0x00, 0, 0, 2, 0, 0, 0x84, (block.length >> 16) & 255, (block.length >> 8) & 255, block.length & 255, block);
};
const v1 = (title, artist) => {
  const field = (t) => [...new TextEncoder().encode(t), ...new Array(30 - t.length).fill(0)];
  return bytes('TAG', field(title), field(artist), new Array(128 - 63).fill(0));
};

describe('tags of a recording', () => {
  it.each([
    ['ID3v2.3, UTF-16', id3(3, [['TIT2', 1, 'Oceans'], ['TPE1', 1, 'Hillsong']]), undefined, { title: 'Oceans', artist: 'Hillsong' }],
    ['ID3v2.4, UTF-8', id3(4, [['TPE1', 3, 'Élise'], ['TIT2', 3, 'Grâce']]), undefined, { title: 'Grâce', artist: 'Élise' }],
    ['ID3v1 at the end only', bytes(0xff, 0xfb, 0, 0), v1('Old Song', 'Old Band'), { title: 'Old Song', artist: 'Old Band' }],
    ['ID3v2 over ID3v1', id3(3, [['TIT2', 0, 'New']]), v1('Old', 'Band'), { title: 'New', artist: 'Band' }],
    ['FLAC Vorbis comments, any case', flac(['title=Way Maker', 'ARTIST=Sinach', 'DATE=2016']), undefined, { title: 'Way Maker', artist: 'Sinach' }],
    ['Ogg Opus', bytes('OggS', new Array(24).fill(0), 'OpusHead', new Array(11).fill(0), 'OpusTags', vorbis(['TITLE=Psalm 23'])), undefined, { title: 'Psalm 23' }],
    // A frame claiming more than the file holds, or a count of comments beyond the block, ends
    // the reading instead of running past it.
    ['a frame longer than the tag', bytes('ID3', 3, 0, 0, syncsafe(20), 'TIT2', be32(1_000_000), 0, 0, 0, 'x'), undefined, {}],
    ['a comment longer than the block', bytes('fLaC', 0x84, 0, 0, 12, le32(0), le32(5), le32(999), 'TI'), undefined, {}],
    ['no tags', bytes('RIFF', le32(4), 'WAVE'), undefined, {}],
  ])('%s', (_, head, tail, expected) => {
    expect(tagsFromBytes(head, tail)).toEqual(expected);
  });

  it.each([
    ['Sinach - Way Maker.mp3', { artist: 'Sinach', title: 'Way Maker' }],
    ['Hillsong UNITED – Oceans (Live).flac', { artist: 'Hillsong UNITED', title: 'Oceans (Live)' }],
    ['My_Song--live.mp3', { title: 'My Song live' }],
    ['waltz Bb 3 4.wav', { title: 'waltz Bb 3 4' }],
  ])('file name %s', (name, expected) => {
    expect(namesFromFileName(name)).toEqual(expected);
  });
});
