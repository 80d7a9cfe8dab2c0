// Recognises an uploaded recording by its container, not by its first bytes alone: the
// header structures are walked far enough to show that the file really is that format
// (a WAV file's "fmt " and "data" chunks, two consecutive MPEG frames after an ID3 tag,
// an MP4 file's "moov" box…). The stored file's extension and the type it is served
// with come from here, never from the uploaded name.
import fs from 'node:fs';

export const AUDIO_TYPES = {
  wav: 'audio/wav',
  mp3: 'audio/mpeg',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
  flac: 'audio/flac',
  m4a: 'audio/mp4',
  webm: 'audio/webm',
  aiff: 'audio/aiff',
};

// Chunk and box walks stop here: real files reach their audio long before.
const MAX_CHUNKS = 64;

const ascii = (buf, at, text) => buf.length >= at + text.length && buf.toString('latin1', at, at + text.length) === text;
const printable = (buf, at, n) => {
  if (buf.length < at + n) return false;
  for (let i = at; i < at + n; i++) if (buf[i] < 0x20 || buf[i] > 0x7e) return false;
  return true;
};

// RIFF (little-endian sizes) and IFF (big-endian) share one chunk layout.
async function findChunks(read, size, start, littleEndian, wanted) {
  const found = {};
  let at = start;
  for (let n = 0; n < MAX_CHUNKS && at + 8 <= size; n++) {
    const h = await read(at, 8);
    if (!printable(h, 0, 4)) return null;
    const id = h.toString('latin1', 0, 4);
    const len = littleEndian ? h.readUInt32LE(4) : h.readUInt32BE(4);
    if (wanted.includes(id) && !found[id]) {
      found[id] = { at: at + 8, len, body: await read(at + 8, Math.min(len, 64)) };
      if (wanted.every((w) => found[w])) return found;
    }
    at += 8 + len + (len & 1);
  }
  return null;
}

async function isWav(read, size) {
  const c = await findChunks(read, size, 12, true, ['fmt ', 'data']);
  if (!c || c['fmt '].len < 16) return false;
  const f = c['fmt '].body;
  const format = f.readUInt16LE(0);
  const channels = f.readUInt16LE(2);
  const rate = f.readUInt32LE(4);
  const blockAlign = f.readUInt16LE(12);
  return format !== 0 && channels >= 1 && channels <= 32 && rate >= 1000 && rate <= 768000 && blockAlign > 0;
}

async function isAiff(read, size) {
  const c = await findChunks(read, size, 12, false, ['COMM', 'SSND']);
  return Boolean(c && c.COMM.len >= 18 && c.COMM.body.readUInt16BE(0) >= 1);
}

function isFlac(head) {
  // The first metadata block is always STREAMINFO, 34 bytes, with a non-zero rate.
  if (head.length < 8 + 34 || (head[4] & 0x7f) !== 0 || head.readUIntBE(5, 3) !== 34) return false;
  const rate = (head[18] << 12) | (head[19] << 4) | (head[20] >> 4);
  return rate > 0;
}

function isOgg(head) {
  if (head.length < 28 || head[4] !== 0 || !(head[5] & 0x02)) return false; // version 0, first page
  const segments = head[26];
  const packet = 27 + segments;
  return ['\x01vorbis', 'OpusHead', '\x7fFLAC', 'Speex   '].some((magic) => ascii(head, packet, magic));
}

async function isMp4(read, size) {
  let at = 0;
  for (let n = 0; n < MAX_CHUNKS && at + 8 <= size; n++) {
    const h = await read(at, 16);
    let len = h.readUInt32BE(0);
    if (!printable(h, 4, 4)) return false;
    const type = h.toString('latin1', 4, 8);
    if (n === 0 && type !== 'ftyp') return false;
    if (type === 'moov') return true;
    if (len === 1) {
      if (h.length < 16) return false;
      len = Number(h.readBigUInt64BE(8));
    } else if (len === 0) {
      len = size - at;
    }
    if (len < 8) return false;
    at += len;
  }
  return false;
}

// EBML element id and size: variable-length integers, the first byte's leading zeros
// giving the length.
function vint(buf, at, keepMarker) {
  if (at >= buf.length || buf[at] === 0) return null;
  const length = Math.clz32(buf[at]) - 23;
  if (at + length > buf.length) return null;
  let value = keepMarker ? buf[at] : buf[at] & (0xff >> length);
  for (let i = 1; i < length; i++) value = value * 256 + buf[at + i];
  return { value, length };
}

function isWebm(head) {
  const size = vint(head, 4, false);
  if (!size) return false;
  let at = 4 + size.length;
  const end = Math.min(head.length, at + size.value);
  while (at < end) {
    const id = vint(head, at, true);
    const len = id && vint(head, at + id.length, false);
    if (!len) return false;
    const body = at + id.length + len.length;
    if (id.value === 0x4282) {
      const docType = head.toString('latin1', body, body + len.value).replace(/\0+$/, '');
      return docType === 'webm' || docType === 'matroska';
    }
    at = body + len.value;
  }
  return false;
}

const MPEG_RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };
const MPEG_BITRATES = {
  '1-1': [32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  '1-2': [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  '1-3': [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  '2-1': [32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  '2-2': [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};

// The header of an MPEG audio frame at `at`: { length, kind } or null.
function mpegFrame(h) {
  if (h.length < 4 || h[0] !== 0xff || (h[1] & 0xe0) !== 0xe0) return null;
  const version = (h[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
  const layerBits = (h[1] >> 1) & 3; // 3: layer I, 2: II, 1: III, 0: reserved
  const bitrateIndex = h[2] >> 4;
  const rateIndex = (h[2] >> 2) & 3;
  if (version === 1 || layerBits === 0 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const layer = 4 - layerBits;
  const table = version === 3 ? `1-${layer}` : layer === 1 ? '2-1' : '2-2';
  const bitrate = MPEG_BITRATES[table][bitrateIndex - 1] * 1000;
  const rate = MPEG_RATES[version][rateIndex];
  const padding = (h[2] >> 1) & 1;
  const length = layer === 1
    ? (Math.floor((12 * bitrate) / rate) + padding) * 4
    : Math.floor(((layer === 3 && version !== 3 ? 72 : 144) * bitrate) / rate) + padding;
  return { length, kind: 'mp3', key: h[1] & 0xfe };
}

// An ADTS frame (AAC): layer bits 00, a sampling index and the frame's length.
function adtsFrame(h) {
  if (h.length < 7 || h[0] !== 0xff || (h[1] & 0xf6) !== 0xf0) return null;
  if (((h[2] >> 2) & 0xf) >= 13) return null;
  const length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
  return length >= 7 ? { length, kind: 'aac', key: h[1] } : null;
}

// Frames at `at`: the first must be followed by a second of the same stream (or the file's end).
async function framesAt(read, size, at) {
  const first = await read(at, 8);
  const frame = adtsFrame(first) ?? mpegFrame(first);
  if (!frame) return null;
  const nextAt = at + frame.length;
  if (nextAt === size) return frame.kind;
  const second = await read(nextAt, 8);
  const next = adtsFrame(second) ?? mpegFrame(second);
  return next && next.kind === frame.kind && next.key === frame.key ? frame.kind : null;
}

// The extension for the content read through `read(offset, length)`, or null when it is
// not audio we can serve.
export async function detectAudio(read, size) {
  const head = await read(0, 4096);
  if (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WAVE')) return (await isWav(read, size)) ? 'wav' : null;
  if (ascii(head, 0, 'FORM') && (ascii(head, 8, 'AIFF') || ascii(head, 8, 'AIFC'))) return (await isAiff(read, size)) ? 'aiff' : null;
  if (ascii(head, 0, 'OggS')) return isOgg(head) ? 'ogg' : null;
  if (ascii(head, 0, 'fLaC')) return isFlac(head) ? 'flac' : null;
  if (ascii(head, 4, 'ftyp')) return (await isMp4(read, size)) ? 'm4a' : null;
  if (head.length >= 4 && head.readUInt32BE(0) === 0x1a45dfa3) return isWebm(head) ? 'webm' : null;
  if (ascii(head, 0, 'ID3')) {
    // ID3v2: major version 2-4, a "synchsafe" size (7 bits a byte), an optional footer.
    if (head.length < 10 || head[3] < 2 || head[3] > 4 || [6, 7, 8, 9].some((i) => head[i] & 0x80)) return null;
    const tagSize = ((head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9]) + 10 + (head[5] & 0x10 ? 10 : 0);
    return framesAt(read, size, tagSize);
  }
  return framesAt(read, size, 0);
}

// The extension for the file at `file`, or null.
export async function audioFileType(file) {
  const handle = await fs.promises.open(file, 'r');
  try {
    const { size } = await handle.stat();
    const read = async (offset, length) => {
      const n = Math.max(0, Math.min(length, size - offset));
      const buf = Buffer.alloc(n);
      if (n > 0) await handle.read(buf, 0, n, offset);
      return buf;
    };
    return await detectAudio(read, size);
  } finally {
    await handle.close();
  }
}
