// The title and artist a recording names itself: ID3 tags (MP3, version 2 at the start and
// version 1 in the last 128 bytes), Vorbis comments (FLAC, Ogg Vorbis, Opus), or else a file
// name written "Artist - Title". Only the head and tail of the file are read, and every length
// the file states is checked against what was read, so a damaged or hostile file gives no tags
// rather than a runaway read.

const HEAD_BYTES = 256 * 1024;
const TAIL_BYTES = 128;
const FIELD_LIMIT = 200;

const latin1 = new TextDecoder('latin1');
const utf8 = new TextDecoder('utf-8');

const clean = (text) =>
  String(text ?? '')
    .replace(/\0+$/g, '')
    .replace(/\0/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, FIELD_LIMIT);

const ascii = (bytes, at, text) => {
  if (at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
};
const syncsafe = (b, at) => ((b[at] & 0x7f) << 21) | ((b[at + 1] & 0x7f) << 14) | ((b[at + 2] & 0x7f) << 7) | (b[at + 3] & 0x7f);
const u32be = (b, at) => ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
const u32le = (b, at) => b[at] + (b[at + 1] << 8) + (b[at + 2] << 16) + ((b[at + 3] << 24) >>> 0);

// An ID3v2 text frame: an encoding byte, then the text.
function id3Text(body) {
  if (!body.length) return '';
  const enc = body[0];
  const rest = body.subarray(1);
  if (enc === 0) return clean(latin1.decode(rest));
  if (enc === 3) return clean(utf8.decode(rest));
  if (enc === 1 || enc === 2) {
    let le = enc === 1;
    let data = rest;
    if (data.length >= 2 && ((data[0] === 0xff && data[1] === 0xfe) || (data[0] === 0xfe && data[1] === 0xff))) {
      le = data[0] === 0xff;
      data = data.subarray(2);
    } else if (enc === 1) {
      le = true;
    }
    return clean(new TextDecoder(le ? 'utf-16le' : 'utf-16be').decode(data.subarray(0, data.length & ~1)));
  }
  return '';
}

export function readId3v2(b) {
  if (!ascii(b, 0, 'ID3') || b.length < 10) return {};
  const major = b[3];
  const flags = b[5];
  const end = Math.min(b.length, 10 + syncsafe(b, 6));
  let at = 10;
  // An extended header is skipped by its stated size.
  if (flags & 0x40 && major >= 3) at += major === 4 ? syncsafe(b, 10) : u32be(b, 10) + 4;
  const idLen = major === 2 ? 3 : 4;
  const headLen = major === 2 ? 6 : 10;
  const names = major === 2 ? { TT2: 'title', TP1: 'artist' } : { TIT2: 'title', TPE1: 'artist' };
  const out = {};
  while (at + headLen <= end) {
    if (b[at] === 0) break; // padding
    const id = latin1.decode(b.subarray(at, at + idLen));
    const size = major === 2 ? (b[at + 3] << 16) | (b[at + 4] << 8) | b[at + 5] : major === 4 ? syncsafe(b, at + 4) : u32be(b, at + 4);
    const start = at + headLen;
    if (size <= 0 || start + size > end) break;
    if (names[id] && !out[names[id]]) {
      const text = id3Text(b.subarray(start, start + size));
      if (text) out[names[id]] = text;
    }
    at = start + size;
  }
  return out;
}

export function readId3v1(tail) {
  if (tail.length < 128 || !ascii(tail, tail.length - 128, 'TAG')) return {};
  const at = tail.length - 128;
  const out = {};
  const title = clean(latin1.decode(tail.subarray(at + 3, at + 33)));
  const artist = clean(latin1.decode(tail.subarray(at + 33, at + 63)));
  if (title) out.title = title;
  if (artist) out.artist = artist;
  return out;
}

// A Vorbis comment block from its vendor length on: "TITLE=…", "ARTIST=…", names in any case.
export function readVorbisComments(b, at) {
  const out = {};
  if (at + 4 > b.length) return out;
  at += 4 + u32le(b, at);
  if (at + 4 > b.length) return out;
  const count = Math.min(u32le(b, at), 1000);
  at += 4;
  for (let i = 0; i < count && at + 4 <= b.length; i++) {
    const len = u32le(b, at);
    at += 4;
    if (at + len > b.length) break;
    const entry = utf8.decode(b.subarray(at, at + len));
    at += len;
    const eq = entry.indexOf('=');
    if (eq < 0) continue;
    const key = entry.slice(0, eq).toUpperCase();
    const value = clean(entry.slice(eq + 1));
    if (key === 'TITLE' && value && !out.title) out.title = value;
    if (key === 'ARTIST' && value && !out.artist) out.artist = value;
  }
  return out;
}

function readFlac(b) {
  if (!ascii(b, 0, 'fLaC')) return {};
  let at = 4;
  for (let n = 0; n < 64 && at + 4 <= b.length; n++) {
    const last = b[at] & 0x80;
    const type = b[at] & 0x7f;
    const len = (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
    at += 4;
    if (type === 4) return readVorbisComments(b.subarray(0, Math.min(b.length, at + len)), at);
    if (last) break;
    at += len;
  }
  return {};
}

// Ogg: the comment header follows the identification header in the first pages; it begins
// "\x03vorbis" (Vorbis) or "OpusTags" (Opus).
function readOgg(b) {
  if (!ascii(b, 0, 'OggS')) return {};
  const limit = Math.min(b.length, 64 * 1024);
  for (let i = 0; i < limit - 8; i++) {
    if (b[i] === 3 && ascii(b, i + 1, 'vorbis')) return readVorbisComments(b, i + 7);
    if (ascii(b, i, 'OpusTags')) return readVorbisComments(b, i + 8);
  }
  return {};
}

// The tags in a file's first bytes and last 128 bytes.
export function tagsFromBytes(head, tail = new Uint8Array()) {
  const found = readFlac(head);
  if (found.title || found.artist) return found;
  const ogg = readOgg(head);
  if (ogg.title || ogg.artist) return ogg;
  const v2 = readId3v2(head);
  const v1 = readId3v1(tail);
  return { ...v1, ...v2 };
}

// "Artist - Title.mp3": the artist and title a file name spells, or only a title.
export function namesFromFileName(fileName) {
  const base = String(fileName ?? '').replace(/\.[^.]*$/, '');
  const m = /^(.+?)\s+[-–—]\s+(.+)$/.exec(base);
  const tidy = (t) => t.replace(/[_]+/g, ' ').replace(/\s+/g, ' ').trim();
  if (m) return { artist: tidy(m[1]), title: tidy(m[2]) };
  return { title: base.replace(/[_-]+/g, ' ').trim() };
}

const readBytes = async (blob) => new Uint8Array(await blob.arrayBuffer());

// Title and artist for a file: its tags first, each missing one from its name.
export async function songNamesOf(file) {
  let tags = {};
  try {
    const size = Number(file.size) || 0;
    const head = await readBytes(file.slice(0, HEAD_BYTES));
    const tail = size > TAIL_BYTES ? await readBytes(file.slice(size - TAIL_BYTES, size)) : new Uint8Array();
    tags = tagsFromBytes(head, tail);
  } catch {
    // An unreadable file still gets the names its file name gives.
  }
  const named = namesFromFileName(file.name);
  return { title: tags.title || named.title || '', artist: tags.artist || named.artist || '' };
}
