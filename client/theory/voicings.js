// Fingerings for guitar (E A D G B E) and ukulele (G C E A, re-entrant), and the keys to light on
// a piano. A shape comes from, in order: the table of common open shapes, a movable barre form
// moved to the root, and an exhaustive search over four-fret windows. Every candidate passes the
// same playability test, and each answer is cached per symbol for the life of the page: the song
// player asks for the same handful of chords on every beat.
import { parse, format, tones as chordTones, QUALITIES, mod12 } from './symbols.js';

export const GUITAR_TUNING = Object.freeze([4, 9, 2, 7, 11, 4]);
export const UKE_TUNING = Object.freeze([7, 0, 4, 9]);
export const MAX_SPAN = 3;
export const MAX_FINGERS = 4;

// Written as on a chord sheet, low string first; "x" is a muted string. Frets are absolute.
const fretsOf = (text) => Object.freeze([...text].map((c) => (c === 'x' ? -1 : Number(c))));
const table = (entries) => Object.freeze(Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, fretsOf(v)])));

export const GUITAR_SHAPES = table({
  C: 'x32010', A: 'x02220', G: '320003', E: '022100', D: 'xx0232',
  Am: 'x02210', Em: '022000', Dm: 'xx0231',
  C7: 'x32310', A7: 'x02020', G7: '320001', E7: '020100', D7: 'xx0212', B7: 'x21202',
  Am7: 'x02010', Em7: '020000', Dm7: 'xx0211',
  Cmaj7: 'x32000', Amaj7: 'x02120', Gmaj7: '320002', Dmaj7: 'xx0222', Emaj7: '021100', Fmaj7: 'xx3210',
  Dsus2: 'xx0230', Asus2: 'x02200', Esus4: '022200', Dsus4: 'xx0233', Asus4: 'x02230', Gsus4: '330013',
  Cadd9: 'x32030', Gadd9: '320203',
  C6: 'x32210', A6: 'x02222', Am6: 'x02212', Em6: '022020',
  Caug: 'x32110',
});

// Movable forms keyed by quality. The A forms put the root on string 1 and bar strings 1-5; the
// E forms put it on string 0 and bar all six. Neither has a usable dim or m7b5 form.
export const A_FORMS = table({
  '': 'x02220', m: 'x02210', 7: 'x02020', m7: 'x02010', maj7: 'x02120', sus4: 'x02230',
  sus2: 'x02200', 6: 'x02222', m6: 'x02212', add9: 'x02420', aug: 'x03221',
});
export const E_FORMS = table({
  '': '022100', m: '022000', 7: '020100', m7: '020000', maj7: '021100', sus4: '022200',
  sus2: '024400', 6: '022120', m6: '022020', add9: '022102', aug: '032110',
});

export const UKE_SHAPES = table({
  C: '0003', G: '0232', F: '2010', A: '2100', D: '2220', E: '4442', B: '4322',
  Am: '2000', Em: '0432', Dm: '2210', Gm: '0231', Fm: '1013', Bm: '4222', Cm: '0333',
  C7: '0001', G7: '0212', A7: '0100', D7: '2223', E7: '1202', B7: '2322', F7: '2313',
  Am7: '0000', Em7: '0202', Dm7: '2213', Gm7: '0211',
  Cmaj7: '0002', Gmaj7: '0222', Fmaj7: '2413', Dmaj7: '2224', Amaj7: '1100',
  Dsus2: '2200', Asus2: '2452', Dsus4: '0230', Gsus4: '0233', Asus4: '2200',
  Cadd9: '0203',
});

// Slash chords as players finger them: the bass on the lowest sounding string, the chord above.
// Only shapes that pass the same playability rules as every other shape are listed (no muted
// string inside the chord), so G/F# is 220003 rather than the 2x0003 some charts print.
export const GUITAR_SLASH_SHAPES = table({
  'G/B': 'x20003', 'G/D': 'xx0003', 'G/F#': '220003', 'G/F': '120003',
  'D/F#': '200232', 'D/A': 'x00232', 'D/C': 'x30232',
  'C/E': '032010', 'C/G': '332010', 'C/D': 'xx0010',
  'Am/G': '302210', 'Am/C': 'x32210', 'Am/E': '002210', 'Am7/G': '302010',
  'Em/D': 'xx0000', 'Em/G': '322000', 'Em/B': 'x22000', 'Em7/D': 'xx0000',
  'F/A': 'x03211', 'F/C': 'x33211',
  'Dm/F': 'xx3231', 'Dm/C': 'x30231', 'Dm/A': 'x00231', 'Dm7/C': 'x30211',
  'A/C#': 'x42220', 'A/E': '002220', 'A/G': '302220',
  'E/G#': '422100', 'E/B': 'x22100',
  'Cadd9/E': '032030',
});
export const UKE_SLASH_SHAPES = table({ 'C/E': '0403' });

// Open-string pitches as MIDI notes, to tell which sounding string is the lowest note: on the
// re-entrant ukulele that is not string 0.
const GUITAR_PITCH = Object.freeze([40, 45, 50, 55, 59, 64]);
const UKE_PITCH = Object.freeze([67, 60, 64, 69]);

// Rooted on Bb; only these five qualities have one.
export const UKE_FORMS = table({ '': '3211', m: '3111', 7: '1211', m7: '1111', maj7: '2211' });

const A_FORM_ROOT = 9;
const E_FORM_ROOT = 4;
const UKE_FORM_ROOT = 10;
const A_BARRE = [1, 5];
const E_BARRE = [0, 5];
const GUITAR_FRET_LIMIT = 7;
const UKE_FRET_LIMIT = 5;
const SEARCH_WINDOWS = 10;

// Shapes are shared through the cache, so they are frozen: one caller cannot bend another's.
function makeShape(frets, baseFret, barre) {
  return Object.freeze({
    frets: Object.freeze(frets),
    baseFret,
    barre: barre ? Object.freeze(barre) : null,
  });
}

export function absoluteFrets(shape) {
  const off = shape.baseFret > 1 ? shape.baseFret - 1 : 0;
  return shape.frets.map((f) => (f >= 1 ? f + off : f));
}

export function highestFret(shape) {
  let hi = 0;
  for (const f of absoluteFrets(shape)) if (f >= 1 && f > hi) hi = f;
  return hi;
}

export function fingerCount(shape) {
  let fretted = 0;
  let onBarre = 0;
  const bf = shape.barre && shape.barre.fret > 0 ? shape.barre.fret : 0;
  for (const f of shape.frets) {
    if (f >= 1) fretted++;
    if (bf && f === bf) onBarre++;
  }
  // One finger lies across every string at the barre's fret.
  return bf ? fretted - onBarre + 1 : fretted;
}

// The barre test on frets already made relative: the longest run of adjacent strings on the
// barre fret (the first run wins a tie) becomes a barre when it has three strings, or two that
// reach the last sounding string, or any two when more than four strings are fretted (then the
// index finger runs on to the last sounding string).
function detectBarre(frets, barreFret) {
  let bestStart = -1, bestLen = 0, runStart = -1, runLen = 0;
  let fretted = 0, lastSounding = -1;
  for (let i = 0; i < frets.length; i++) {
    const f = frets[i];
    if (f >= 1) fretted++;
    if (f !== -1) lastSounding = i;
    if (f === barreFret) {
      if (runLen === 0) runStart = i;
      runLen++;
      if (runLen > bestLen) { bestLen = runLen; bestStart = runStart; }
    } else {
      runLen = 0;
    }
  }
  if (bestLen < 2) return null;
  const runEnd = bestStart + bestLen - 1;
  const full = fretted > 4;
  if (!(full || bestLen >= 3 || runEnd === lastSounding)) return null;
  return { fret: barreFret, from: bestStart, to: full ? lastSounding : runEnd };
}

export function normalizeShape(abs) {
  let hi = 0, lo = 0;
  for (const f of abs) {
    if (f < 1) continue;
    if (f > hi) hi = f;
    if (lo === 0 || f < lo) lo = f;
  }
  const baseFret = hi > 5 ? lo : 1;
  const frets = baseFret > 1 ? abs.map((f) => (f >= 1 ? f - baseFret + 1 : f)) : abs.slice();
  const barre = hi > 0 ? detectBarre(frets, baseFret === 1 ? lo : 1) : null;
  return makeShape(frets, baseFret, barre);
}

export function moveForm(form, barreStrings, formRoot, chordRoot) {
  const s = mod12(chordRoot - formRoot);
  if (s === 0) return makeShape(form.slice(), 1, null);
  const raised = form.map((f) => (f === -1 ? -1 : f + s));
  const hi = Math.max(...raised);
  const baseFret = hi > 5 ? s : 1;
  const frets = baseFret > 1 ? raised.map((f) => (f === -1 ? -1 : f - s + 1)) : raised;
  return makeShape(frets, baseFret, { fret: baseFret > 1 ? 1 : s, from: barreStrings[0], to: barreStrings[1] });
}

// The fifth may be left out whenever the chord has a perfect one; dim, aug and m7b5 have none,
// so every one of their tones must sound.
function requiredTones(root, quality) {
  const ivs = QUALITIES[quality];
  const dropFifth = ivs.includes(7);
  return ivs.filter((iv) => !(dropFifth && iv === 7)).map((iv) => mod12(root + iv));
}

function toneMask(pcs) {
  let m = 0;
  for (const pc of pcs) m |= 1 << pc;
  return m;
}

export function shapeIsPlayable(shape, tuning, root, quality) {
  if (!shape || !Array.isArray(shape.frets) || shape.frets.length !== tuning.length) return false;
  if (!Object.prototype.hasOwnProperty.call(QUALITIES, quality)) return false;
  const chord = toneMask(QUALITIES[quality].map((iv) => mod12(root + iv)));
  const required = toneMask(requiredTones(root, quality));
  const abs = absoluteFrets(shape);
  let heard = 0, sounding = false, lo = Infinity, hi = -Infinity;
  for (let i = 0; i < abs.length; i++) {
    const f = abs[i];
    if (f === -1) {
      if (sounding) return false; // mutes only on the low side
      continue;
    }
    if (!Number.isInteger(f) || f < 0) return false;
    sounding = true;
    const bit = 1 << mod12(tuning[i] + f);
    if (!(chord & bit)) return false;
    heard |= bit;
    if (f >= 1) { if (f < lo) lo = f; if (f > hi) hi = f; }
  }
  if (!sounding || (heard & required) !== required) return false;
  if (hi >= 1 && hi - lo > MAX_SPAN) return false;
  return fingerCount(shape) <= MAX_FINGERS;
}

export function pickShape(candidates, tuning, root, quality, fretLimit) {
  let firstPlayable = null;
  for (const c of candidates) {
    if (!c || !shapeIsPlayable(c, tuning, root, quality)) continue;
    if (highestFret(c) <= fretLimit) return c;
    if (!firstPlayable) firstPlayable = c;
  }
  return firstPlayable;
}

// Exhaustive search, window by window (frets w..w+3, or 1..3 for the first window). Each string
// offers open (when it is a chord tone), then its chord-tone frets ascending, then muted; the walk
// is lexicographic with string 0 slowest, and only a strictly better score replaces the best, so
// the first of equal fingerings wins. The walk is a depth-first descent that abandons a prefix as
// soon as it breaks a rule no later string can repair (a mute above a sounding string, a span
// wider than the hand): that visits the survivors in exactly the lexicographic order, only
// without walking the dead branches.
export function searchShape(root, quality, tuning, ukulele) {
  if (!Object.prototype.hasOwnProperty.call(QUALITIES, quality)) return null;
  const n = tuning.length;
  const chord = toneMask(QUALITIES[quality].map((iv) => mod12(root + iv)));
  const required = toneMask(requiredTones(root, quality));
  const opts = Array.from({ length: n }, () => new Int8Array(6));
  const optLen = new Int8Array(n);
  const cur = new Int8Array(n);
  let best = null;
  let bestScore = -Infinity;

  const consider = () => {
    let sounding = 0, open = 0, heard = 0, fretted = 0, lo = 99, first = -1;
    for (let i = 0; i < n; i++) {
      const f = cur[i];
      if (f === -1) continue;
      if (first < 0) first = i;
      sounding++;
      heard |= 1 << mod12(tuning[i] + f);
      if (f === 0) open++;
      else { fretted++; if (f < lo) lo = f; }
    }
    if (sounding < 3 || (heard & required) !== required) return;
    // Finger estimate: strings sharing the lowest fret take one finger.
    let atLo = 0;
    if (fretted) for (let i = 0; i < n; i++) if (cur[i] === lo) atLo++;
    if (fretted && (atLo >= 2 ? fretted - atLo + 1 : fretted) > MAX_FINGERS) return;
    // Fingers of the normalized shape: its barre fret is always the lowest absolute fret, so the
    // barre test can run on the absolute frets directly.
    let fingers = fretted;
    if (fretted && detectBarre(cur, lo)) fingers = fretted - atLo + 1;
    if (fingers > MAX_FINGERS) return;
    let distinct = 0;
    for (let m = heard; m; m &= m - 1) distinct++;
    let bass = 0;
    if (!ukulele) {
      const iv = mod12(tuning[first] + cur[first] - root);
      bass = iv === 0 ? 10 : iv === 7 || iv === 4 || iv === 3 ? 2 : -12;
    }
    const score = 10 * distinct + bass + 2 * sounding + 2 * open - 3 * fingers - 1.5 * (fretted ? lo : 0);
    if (score > bestScore) {
      bestScore = score;
      best = Array.from(cur);
    }
  };

  const descend = (i, sounding, lo, hi) => {
    if (i === n) { consider(); return; }
    for (let k = 0; k < optLen[i]; k++) {
      const f = opts[i][k];
      if (f === -1) {
        if (sounding) continue;
        cur[i] = -1;
        descend(i + 1, false, lo, hi);
      } else if (f === 0) {
        cur[i] = 0;
        descend(i + 1, true, lo, hi);
      } else {
        const nlo = f < lo ? f : lo;
        const nhi = f > hi ? f : hi;
        if (nhi - nlo > MAX_SPAN) continue;
        cur[i] = f;
        descend(i + 1, true, nlo, nhi);
      }
    }
  };

  for (let w = 0; w < SEARCH_WINDOWS; w++) {
    for (let i = 0; i < n; i++) {
      let k = 0;
      if (chord & (1 << tuning[i])) opts[i][k++] = 0;
      for (let f = w === 0 ? 1 : w; f <= w + 3; f++) if (chord & (1 << mod12(tuning[i] + f))) opts[i][k++] = f;
      opts[i][k++] = -1;
      optLen[i] = k;
    }
    descend(0, false, 99, -99);
    if (w >= 1 && best && bestScore > 0) break;
  }
  return best ? normalizeShape(best) : null;
}

// One cache for both instruments, keyed by "g:" or "u:" and the symbol exactly as asked (so C
// and C/E are separate entries). "No playable shape" is cached too; an unparseable symbol never
// is, which lets the cache answer before the parse.
const shapeCache = new Map();

// A slash chord takes its listed shape when there is one that plays; otherwise the chord's own
// shape, and the diagram names the bass beneath it (`shapeBass`).
function cachedShape(prefix, symbol, voice, slashShapes, tuning) {
  const key = prefix + symbol;
  if (shapeCache.has(key)) return shapeCache.get(key);
  const p = parse(symbol);
  if (!p) return null;
  let shape = null;
  if (p.bass != null) {
    const listed = slashShapes[format(p.root, p.quality, false, p.bass)] ?? slashShapes[format(p.root, p.quality, true, p.bass)];
    const candidate = listed ? normalizeShape(listed) : null;
    if (candidate && slashShapeIsPlayable(candidate, tuning, p)) shape = candidate;
  }
  shape ??= voice(p.root, p.quality);
  shapeCache.set(key, shape);
  return shape;
}

// The playability rules of every shape, with the bass as one more allowed note that must be the
// lowest one sounding.
function slashShapeIsPlayable(shape, tuning, { root, quality, bass }) {
  const abs = absoluteFrets(shape);
  const chord = toneMask(QUALITIES[quality].map((iv) => mod12(root + iv)));
  const required = toneMask(requiredTones(root, quality));
  let heard = 0, sounding = false, lo = Infinity, hi = -Infinity;
  for (let i = 0; i < abs.length; i++) {
    const f = abs[i];
    if (f === -1) {
      if (sounding) return false;
      continue;
    }
    sounding = true;
    const bit = 1 << mod12(tuning[i] + f);
    if (!(chord & bit) && bit !== 1 << bass) return false;
    heard |= bit;
    if (f >= 1) { if (f < lo) lo = f; if (f > hi) hi = f; }
  }
  if (!sounding || (heard & required) !== required) return false;
  if (hi >= 1 && hi - lo > MAX_SPAN) return false;
  if (fingerCount(shape) > MAX_FINGERS) return false;
  return lowestNote(shape, tuning) === bass;
}

// The pitch class of the lowest note a shape sounds on an instrument, or null when none sounds.
export function lowestNote(shape, tuning) {
  if (!shape || !Array.isArray(shape.frets)) return null;
  const pitches = tuning === UKE_TUNING ? UKE_PITCH : GUITAR_PITCH;
  let low = null;
  absoluteFrets(shape).forEach((f, i) => {
    if (f >= 0 && i < pitches.length && (low === null || pitches[i] + f < low)) low = pitches[i] + f;
  });
  return low === null ? null : mod12(low);
}

// The bass a player must add to a shape for a slash chord: null when the chord has none or the
// shape already sounds it lowest (G/B on its own shape), else its pitch class.
export function shapeBass(symbol, shape, tuning) {
  const p = parse(symbol);
  if (!p || p.bass == null) return null;
  return lowestNote(shape, tuning) === p.bass ? null : p.bass;
}

function tableEntry(shapes, root, quality) {
  return shapes[format(root, quality, false)] ?? shapes[format(root, quality, true)];
}

function voiceGuitar(root, quality) {
  const candidates = [];
  const open = tableEntry(GUITAR_SHAPES, root, quality);
  if (open) candidates.push(normalizeShape(open));
  if (A_FORMS[quality]) candidates.push(moveForm(A_FORMS[quality], A_BARRE, A_FORM_ROOT, root));
  if (E_FORMS[quality]) candidates.push(moveForm(E_FORMS[quality], E_BARRE, E_FORM_ROOT, root));
  let choice = pickShape(candidates, GUITAR_TUNING, root, quality, GUITAR_FRET_LIMIT);
  // Nothing from the table or the forms sits low enough on the neck: let the search try.
  if (!choice || highestFret(choice) > GUITAR_FRET_LIMIT) {
    const found = searchShape(root, quality, GUITAR_TUNING, false);
    if (found && (!choice || highestFret(found) < highestFret(choice))) choice = found;
  }
  return choice;
}

// Four strings keep the search cheap, so on the ukulele it always runs and competes with the
// table and the Bb forms.
function voiceUke(root, quality) {
  const open = tableEntry(UKE_SHAPES, root, quality);
  const candidates = [
    open ? normalizeShape(open) : null,
    searchShape(root, quality, UKE_TUNING, true),
  ];
  const form = UKE_FORMS[quality];
  if (form) {
    const s = mod12(root - UKE_FORM_ROOT);
    candidates.push(normalizeShape(form.map((f) => f + s)));
  }
  return pickShape(candidates, UKE_TUNING, root, quality, UKE_FRET_LIMIT);
}

export function guitarShape(symbol) {
  return cachedShape('g:', symbol, voiceGuitar, GUITAR_SLASH_SHAPES, GUITAR_TUNING);
}

export function ukeShape(symbol) {
  return cachedShape('u:', symbol, voiceUke, UKE_SLASH_SHAPES, UKE_TUNING);
}

export function pianoNotes(symbol) {
  return chordTones(symbol);
}

// How a keyboard player splits a chord: the left hand plays the bass of a slash chord alone, low;
// the right hand plays the chord itself (root first). Without a bass the left hand is free.
export function pianoHands(symbol) {
  const p = parse(symbol);
  if (!p) return { left: null, right: [] };
  return { left: p.bass, right: QUALITIES[p.quality].map((iv) => mod12(p.root + iv)) };
}
