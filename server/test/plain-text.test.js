import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cleanPlainText, isPlainText } from '../lib/plain-text.js';

test('the rule for names, titles and notes', () => {
  const cases = [
    // text, allowed in a name or title, allowed in a note
    ['Way Maker', true, true],
    ['Él Shaddai — 主 · ليلة', true, true],
    ['emoji 🎹 and ‎marks‏', true, true],
    ['two\nlines', false, true],
    ['windows\r\nbreak', false, true],
    ['lone\rreturn', false, false],
    ['tab\there', false, true],
    ['nul\u0000', false, false],
    ['bell\u0007', false, false],
    ['escape\u001b[31m', false, false],
    ['delete\u007f', false, false],
    ['c1\u0085next line', false, false],
    ['c1\u009b', false, false],
    ['line\u2028separator', false, false],
    ['paragraph\u2029separator', false, false],
    ['\u202aembedding', false, false],
    ['override\u202egnp.exe', false, false],
    ['pop\u202c', false, false],
    ['\u2066isolate\u2069', false, false],
    ['first strong \u2068isolate', false, false],
  ];
  for (const [text, inLine, inNote] of cases) {
    assert.equal(isPlainText(text), inLine, `line: ${JSON.stringify(text)}`);
    assert.equal(isPlainText(text, { multiline: true }), inNote, `note: ${JSON.stringify(text)}`);
  }
});

test('text from elsewhere is cleaned, not refused', () => {
  assert.equal(cleanPlainText('Ada\u202e ecalevol\n\tLovelace'), 'Ada ecalevol Lovelace');
  assert.equal(cleanPlainText('\u2066\u2069'), '');
  assert.equal(cleanPlainText(null), '');
});
