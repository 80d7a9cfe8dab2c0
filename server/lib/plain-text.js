// The one rule for every text a person reads (names, titles, notes): no control characters,
// no line or paragraph separators, no text-direction overrides or isolates. Those turn a
// song card, a member list or an e-mail into something other than what it seems (a name
// that reads backwards, a title that breaks a line). Notes may keep line breaks and tabs.
const REFUSED = '\\u0000-\\u0008\\u000b\\u000c\\u000e-\\u001f\\u007f-\\u009f\\u2028\\u2029\\u202a-\\u202e\\u2066-\\u2069';
const IN_LINE = new RegExp(`[${REFUSED}\\t\\n\\r]`);
// A carriage return only as part of a line break.
const IN_NOTE = new RegExp(`[${REFUSED}]|\\r(?!\\n)`);
const ALL_IN_LINE = new RegExp(IN_LINE.source, 'g');

export const PLAIN_TEXT_MESSAGE = 'must not contain control characters or text-direction overrides';

// true when `text` follows the rule; `multiline` lets line breaks and tabs through.
export function isPlainText(text, { multiline = false } = {}) {
  return !(multiline ? IN_NOTE : IN_LINE).test(String(text));
}

// The error for a field a person typed, or null: "The title must not contain …".
export function plainTextError(label, text, options) {
  return isPlainText(text, options) ? null : `${label} ${PLAIN_TEXT_MESSAGE}.`;
}

// Text that comes from elsewhere (a sign-in provider's profile, a video platform's title)
// cannot be sent back: the refused characters are taken out, runs of them becoming a space.
export function cleanPlainText(text) {
  return String(text ?? '').replace(ALL_IN_LINE, ' ').replace(/ {2,}/g, ' ').trim();
}

// The rule as a schema keyword: `plainText: 'line'` for names and titles, `'multiline'` for
// notes. Request bodies are refused with the field's path and the rule's words.
export function plainTextKeyword(ajv) {
  ajv.addKeyword({
    keyword: 'plainText',
    type: 'string',
    schemaType: 'string',
    errors: true,
    validate: function plainText(mode, data) {
      if (isPlainText(data, { multiline: mode === 'multiline' })) return true;
      plainText.errors = [{ keyword: 'plainText', message: PLAIN_TEXT_MESSAGE, params: { mode } }];
      return false;
    },
  });
  return ajv;
}
