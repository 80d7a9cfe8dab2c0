// How keys and chords are named on pages. French readers see solfège roots (Sib, Fa#); chord
// suffixes and everything else stay as written. The language is asked for at every call, so a
// page redrawn after a language switch picks the new one up without any wiring here.
import { parse, name, keyPrefersFlat } from './symbols.js';

let languageOf = () => (globalThis.document?.documentElement?.lang === 'fr' ? 'fr' : 'en');

// The interface's language helper is plugged in at start; until then the document's own
// language attribute (which setLang keeps current) is the answer.
export function useLanguage(fn) {
  if (typeof fn === 'function') languageOf = fn;
}

const isFrench = (lang) => (lang ?? languageOf()) === 'fr';

// The language labels are written in now, "fr" or "en".
export function labelLanguage() {
  return isFrench() ? 'fr' : 'en';
}

const SOLFEGE = { C: 'Do', D: 'Ré', E: 'Mi', F: 'Fa', G: 'Sol', A: 'La', B: 'Si' };
const NOTE_RE = /^[A-G][b#]?$/;
const LEADING_ROOT_RE = /^[A-G][b#]?/;
const SLASH_BASS_RE = /\/([A-G][b#]?)$/;

export function solfegeNote(note) {
  if (typeof note !== 'string' || !NOTE_RE.test(note)) return note;
  return SOLFEGE[note[0]] + note.slice(1);
}

export function chordLabel(symbol, lang) {
  if (typeof symbol !== 'string' || !symbol || symbol === 'N.C.' || !isFrench(lang)) return symbol;
  // The bass after the slash is a note name too: G/B reads Sol/Si.
  return symbol
    .replace(LEADING_ROOT_RE, (root) => solfegeNote(root))
    .replace(SLASH_BASS_RE, (whole, bass) => `/${solfegeNote(bass)}`);
}

// Any quality other than exactly "m" reads as major, so a key stored as "Am7" shows "A maj".
export function keyLabel(key, flat, lang) {
  const p = parse(key);
  if (!p) return '—';
  const useFlat = flat === undefined || flat === null ? keyPrefersFlat(p.root, p.quality) : !!flat;
  const root = name(p.root, useFlat);
  return (isFrench(lang) ? solfegeNote(root) : root) + (p.quality === 'm' ? ' min' : ' maj');
}

// Song cards have room for a few characters only: the root spelled as the key prefers, "m" for
// minor.
export function keyShortLabel(key, lang) {
  const p = parse(key);
  if (!p) return '';
  const root = name(p.root, keyPrefersFlat(p.root, p.quality));
  return (isFrench(lang) ? solfegeNote(root) : root) + (p.quality === 'm' ? 'm' : '');
}
