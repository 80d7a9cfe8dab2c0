// ChordPro, the plain-text chart format the team's other apps read: export of a song or a set,
// and import of a chart onto a song (its section names, and its chords compared bar by bar).
// Imported text is data only: directives we do not use are listed and left alone, nothing of a
// file is ever run or put into a page as markup, and a bad file is refused whole.
import { Chords } from '../theory/chords.js';
import { referenceOf } from '../theory/numbers.js';
import { songChart, moveChord } from './chart.js';
import { songBars, songSections } from './bars.js';
import { NO_CHORD } from '../../engine/js/chords.js';

export const CHORDPRO_MAX_BYTES = 1024 * 1024;
const MAX_LINES = 20000;
const MAX_BARS = 2000;

// Directive values are one line of text; braces would end the directive early.
const clean = (text) => String(text ?? '').replace(/[\u0000-\u001f\u007f{}]/g, ' ').replace(/\s+/g, ' ').trim();

const ENVIRONMENTS = [
  [/^(verse|couplet)/i, 'verse'],
  [/^(chorus|refrain)/i, 'chorus'],
  [/^(bridge|pont)/i, 'bridge'],
];
function environmentOf(name) {
  for (const [re, env] of ENVIRONMENTS) if (re.test(name)) return env;
  return 'part';
}

function bars(group) {
  const lines = [];
  for (let i = 0; i < group.bars.length; i += 4) {
    const row = group.bars.slice(i, i + 4).map((b) => b.cells.map((c) => (c === '.' ? '.' : `[${c}]`)).join(' '));
    lines.push(`| ${row.join(' | ')} |`);
  }
  return lines;
}

// One song's ChordPro text. `note` (a set entry's note) travels as a comment.
export function songToChordPro(song, { transpose = 0, style = 'letters', capo = 0, note = '' } = {}) {
  const chart = songChart(song, { transpose, style });
  const out = [`{title: ${clean(chart.title) || '-'}}`];
  if (clean(chart.artist)) out.push(`{artist: ${clean(chart.artist)}}`);
  if (chart.key) out.push(`{key: ${chart.key}}`);
  if (chart.tempo) out.push(`{tempo: ${chart.tempo}}`);
  out.push(`{time: ${chart.time}}`);
  if (Number.isInteger(capo) && capo > 0) out.push(`{capo: ${capo}}`);
  if (clean(note)) out.push(`{comment: ${clean(note)}}`);
  for (const g of chart.groups) {
    out.push('');
    if (g.label) {
      const label = clean(g.name) || g.label;
      const env = environmentOf(label);
      out.push(`{start_of_${env}: ${label}}`, ...bars(g), `{end_of_${env}}`);
    } else {
      out.push(...bars(g));
    }
  }
  return `${out.join('\n')}\n`;
}

// A set as one file, one song after another, as the format allows with {new_song}.
export function setToChordPro(items) {
  return items.map((it) => songToChordPro(it.song, it)).join('\n{new_song}\n');
}

// ---- Import ----

const fail = (en, fr) => ({ ok: false, error: { en, fr } });
export const tooLarge = () => fail('The file is larger than 1 MB: not a chart.', 'Le fichier dépasse 1 Mo : ce n’est pas une grille.');

// Whether decoded text is a chart at all: a NUL or many undecodable characters mean a binary
// file, which would otherwise be read as a page of noise.
function looksBinary(text) {
  if (text.includes('\u0000')) return true;
  let bad = 0;
  for (const ch of text.slice(0, 8192)) if (ch === '\ufffd' || (ch < ' ' && ch !== '\n' && ch !== '\r' && ch !== '\t')) bad++;
  return bad > 8;
}

const DIRECTIVE = /^\{\s*([A-Za-z_][\w-]*)\s*(?::\s*(.*?))?\s*\}$/;
const ALIASES = { t: 'title', st: 'subtitle', soc: 'start_of_chorus', eoc: 'end_of_chorus', sov: 'start_of_verse', eov: 'end_of_verse', sob: 'start_of_bridge', eob: 'end_of_bridge', sog: 'start_of_grid', eog: 'end_of_grid', sot: 'start_of_tab', eot: 'end_of_tab', ns: 'new_song', c: 'comment', ci: 'comment_italic' };
const META = new Set(['title', 'subtitle', 'artist', 'key', 'tempo', 'time', 'capo', 'comment', 'comment_italic', 'new_song']);

const unquote = (v) => {
  const m = /^label\s*=\s*"(.*)"$/.exec(v) ?? /^"(.*)"$/.exec(v);
  return clean(m ? m[1] : v);
};

// A chord written as a Nashville number or a Roman numeral is read back through the chart's
// key, so an exported number chart comes home as the same chords.
const NUMBER = /^(b|#)?([1-7])(.*)$/;
const ROMAN_NUM = /^(b|#)?(VII|VI|IV|V|III|II|I|vii|vi|iv|v|iii|ii|i)(.*)$/;
const STEP = { 1: 0, 2: 2, 3: 4, 4: 5, 5: 7, 6: 9, 7: 11 };
const ROMAN_STEP = { i: 0, ii: 2, iii: 4, iv: 5, v: 7, vi: 9, vii: 11 };
const NASH_QUALITY = { '': '', m: 'm', 7: '7', m7: 'm7', maj7: 'maj7', 6: '6', m6: 'm6', sus2: 'sus2', sus: 'sus4', '°': 'dim', '+': 'aug', 'ø': 'm7b5', add9: 'add9' };
const ROMAN_QUALITY = { '': '', 7: '7', maj7: 'maj7', 6: '6', sus2: 'sus2', sus4: 'sus4', '°': 'dim', '+': 'aug', 'ø7': 'm7b5', add9: 'add9' };

function degree(text, key, roman) {
  const m = (roman ? ROMAN_NUM : NUMBER).exec(text);
  if (!m) return null;
  const acc = m[1] === 'b' ? -1 : m[1] === '#' ? 1 : 0;
  const step = roman ? ROMAN_STEP[m[2].toLowerCase()] : STEP[m[2]];
  return { pc: (referenceOf(key, roman ? 'roman' : 'nashville') + step + acc + 12) % 12, rest: m[3], lower: roman && m[2] === m[2].toLowerCase() };
}

function fromNumber(token, key) {
  if (!Chords.parse(key)) return null;
  const [head, bass] = token.split('/');
  const flat = Chords.keyPrefersFlat(Chords.parse(key).root, Chords.parse(key).quality === 'm' ? 'm' : '');
  for (const roman of [false, true]) {
    const d = degree(head, key, roman);
    if (!d) continue;
    let quality;
    if (roman) {
      if (!Object.prototype.hasOwnProperty.call(ROMAN_QUALITY, d.rest)) continue;
      quality = ROMAN_QUALITY[d.rest];
      if (d.lower) quality = { '': 'm', 7: 'm7', 6: 'm6' }[quality] ?? quality;
    } else {
      if (!Object.prototype.hasOwnProperty.call(NASH_QUALITY, d.rest)) continue;
      quality = NASH_QUALITY[d.rest];
    }
    let out = Chords.format(d.pc, quality, flat);
    if (bass) {
      const b = degree(bass, key, roman);
      if (!b || b.rest) return null;
      out += `/${Chords.name(b.pc, flat)}`;
    }
    return out;
  }
  return null;
}

// A chart chord as a symbol, or null when it is not one. "N.C." and its spellings are silence.
function readChord(token, key) {
  const t = token.trim();
  if (/^(N\.?C\.?|x)$/i.test(t)) return NO_CHORD;
  if (Chords.parse(t)) return t;
  return fromNumber(t, key);
}

// Reads a ChordPro text into {title, artist, key, tempo, time, capo, sections:[{name, bars}],
// ignored:[directive names], songs}. Bars are arrays of beat chords (a "." repeats the one
// before); charts without bar lines give sections with no bars, which still carry names.
export function parseChordPro(input) {
  if (typeof input !== 'string' || !input.trim()) return fail('The file is empty.', 'Le fichier est vide.');
  if (input.length > CHORDPRO_MAX_BYTES) return tooLarge();
  if (looksBinary(input)) return fail('This is not a text file: choose a ChordPro chart (.cho, .chopro, .pro, .txt).', 'Ce n’est pas un fichier texte : choisissez une grille ChordPro (.cho, .chopro, .pro, .txt).');
  const lines = input.replace(/^\ufeff/, '').split(/\r\n|\r|\n/);
  if (lines.length > MAX_LINES) return fail('The file has too many lines for one chart.', 'Le fichier a trop de lignes pour une grille.');

  const song = { title: '', artist: '', key: '', tempo: null, time: '', capo: 0, sections: [], ignored: [], comments: [] };
  const songs = [song];
  let cur = song;
  let section = null;
  let bars = 0;
  const sectionFor = () => {
    if (!section) {
      section = { name: null, bars: [], chords: [] };
      cur.sections.push(section);
    }
    return section;
  };

  for (let n = 0; n < lines.length; n++) {
    const line = lines[n].trim();
    const where = n + 1;
    if (!line || line.startsWith('#')) continue;
    if (line.startsWith('{')) {
      const m = DIRECTIVE.exec(line);
      if (!m) return fail(`Line ${where}: a directive is not closed with “}”.`, `Ligne ${where} : une directive n’est pas fermée par « } ».`);
      const name = ALIASES[m[1].toLowerCase()] ?? m[1].toLowerCase();
      const value = unquote(m[2] ?? '');
      const start = /^start_of_(\w+)$/.exec(name);
      const end = /^end_of_(\w+)$/.exec(name);
      if (name === 'new_song') {
        cur = { title: '', artist: '', key: '', tempo: null, time: '', capo: 0, sections: [], ignored: [], comments: [] };
        songs.push(cur);
        section = null;
      } else if (start) {
        section = { name: value || start[1].replace(/_/g, ' ').replace(/^\w/, (c) => c.toUpperCase()), bars: [], chords: [] };
        cur.sections.push(section);
      } else if (end) {
        section = null;
      } else if (META.has(name)) {
        if (name === 'tempo') cur.tempo = Number.isFinite(Number(value)) && Number(value) > 0 && Number(value) < 400 ? Number(value) : null;
        else if (name === 'capo') cur.capo = /^\d{1,2}$/.test(value) ? Number(value) : 0;
        else if (name === 'key') cur.key = Chords.parse(value) ? value : '';
        else if (name === 'comment' || name === 'comment_italic') cur.comments.push(value.slice(0, 500));
        else if (name !== 'subtitle') cur[name] = value.slice(0, 200);
      } else if (cur.ignored.length < 50 && !cur.ignored.includes(name)) {
        cur.ignored.push(name.slice(0, 40));
      }
      continue;
    }
    // Brackets must pair up on their line, or every chord after a stray one would be misread.
    let depth = 0;
    for (const ch of line) {
      if (ch === '[') depth++;
      else if (ch === ']') depth--;
      if (depth < 0 || depth > 1) break;
    }
    if (depth !== 0) return fail(`Line ${where}: a “[” has no matching “]”.`, `Ligne ${where} : un « [ » n’a pas de « ] » correspondant.`);

    const target = sectionFor();
    if (line.startsWith('|')) {
      for (const cell of line.split('|').slice(1, -1)) {
        const tokens = cell.replace(/\[([^\]]*)\]/g, ' $1 ').trim().split(/\s+/).filter(Boolean);
        if (!tokens.length) continue;
        const beats = [];
        for (const tok of tokens) {
          if (tok === '.' || tok === '/' || tok === '%') {
            beats.push(beats.length ? beats[beats.length - 1] : target.bars.at(-1)?.at(-1) ?? NO_CHORD);
            continue;
          }
          const chord = readChord(tok, cur.key);
          if (!chord) return fail(`Line ${where}: “${tok.slice(0, 20)}” is not a chord.`, `Ligne ${where} : « ${tok.slice(0, 20)} » n’est pas un accord.`);
          beats.push(chord);
        }
        if (++bars > MAX_BARS) return fail('The chart has too many bars for one song.', 'La grille a trop de mesures pour une chanson.');
        target.bars.push(beats);
      }
    } else {
      for (const m of line.matchAll(/\[([^\]]*)\]/g)) {
        const chord = readChord(m[1], cur.key);
        if (chord) target.chords.push(chord);
      }
    }
  }
  for (const s of songs) s.sections = s.sections.filter((x) => x.bars.length || x.chords.length || x.name);
  return { ok: true, ...songs[0], songs };
}

// ---- A chart against the analysis ----

// The chart's beats fitted onto a bar of `len` beats: a chart bar of two cells over four beats
// holds each cell for two.
function fit(cells, len) {
  if (!cells.length) return Array(len).fill(NO_CHORD);
  return Array.from({ length: len }, (_, i) => cells[Math.min(cells.length - 1, Math.floor((i * cells.length) / len))]);
}

const spelled = (c) => c.split('/').map((part) => Chords.normalizeChord(part)).join('/');
const sameChord = (a, b) => (a === NO_CHORD || b === NO_CHORD ? a === b : spelled(a) === spelled(b));

// What an imported chart tells about a song: section names for its detected sections (by the
// section of the chart where each one starts; "Verse 2" names every A as "Verse"), and the bars
// whose chords differ, each with the chart's chords moved into the song's stored key.
export function compareChart(chart, song) {
  const bars = songBars(song);
  const sections = songSections(song, bars);
  const songKey = Chords.parse(song?.key);
  const chartKey = Chords.parse(chart.key);
  const shift = songKey && chartKey ? songKey.root - chartKey.root : 0;
  const flat = songKey ? Chords.keyPrefersFlat(songKey.root, songKey.quality === 'm' ? 'm' : '') : false;
  const moveBack = (c) => (c === NO_CHORD || !shift ? c : moveChord(c, shift, flat));

  const chartBars = [];
  const barSection = [];
  for (const s of chart.sections) {
    for (const b of s.bars) {
      chartBars.push(b.map(moveBack));
      barSection.push(s.name);
    }
  }
  const names = {};
  for (const s of sections) {
    const name = barSection[s.startBar];
    if (name && !names[s.label]) names[s.label] = name.replace(/\s*\d+$/, '').slice(0, 40);
  }
  const differences = [];
  const n = Math.min(bars.length, chartBars.length);
  for (let k = 0; k < n; k++) {
    const mine = bars[k].chords;
    const theirs = fit(chartBars[k], mine.length);
    if (theirs.some((c, i) => !sameChord(c, mine[i]))) {
      differences.push({ bar: k, start: bars[k].start, end: bars[k].end, song: mine, chart: theirs });
    }
  }
  return { names, differences, comparable: chartBars.length > 0, songBars: bars.length, chartBars: chartBars.length };
}

// The song's per-beat chords with one bar taken from the chart.
export function takeChartBar(chords, difference) {
  const out = [...chords];
  for (let i = difference.start; i < difference.end; i++) out[i] = difference.chart[i - difference.start];
  return out;
}
