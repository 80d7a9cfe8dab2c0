// Outgoing e-mail: each message is a plain-text file in the outbox folder, written
// under a temporary name and renamed, so a reader never sees half a message.
import fs from 'node:fs';
import path from 'node:path';
import { newId } from './secrets.js';

const headerSafe = (text) => String(text).replace(/[\r\n]+/g, ' ');
// Header values outside ASCII travel as an encoded word.
const headerText = (text) => {
  const safe = headerSafe(text);
  return /^[\x20-\x7e]*$/.test(safe) ? safe : `=?UTF-8?B?${Buffer.from(safe).toString('base64')}?=`;
};

export function createMailer(outboxDir) {
  fs.mkdirSync(outboxDir, { recursive: true });
  return {
    dir: outboxDir,
    send({ to, subject, body }) {
      const name = `${Date.now()}-${newId(6)}.eml`;
      const text = [
        'From: Selvaro <no-reply@selvaro.localhost>',
        `To: ${headerSafe(to)}`,
        `Subject: ${headerText(subject)}`,
        `Date: ${new Date().toUTCString()}`,
        'MIME-Version: 1.0',
        'Content-Type: text/plain; charset=utf-8',
        'Content-Transfer-Encoding: 8bit',
        '',
        body,
        '',
      ].join('\r\n');
      const tmp = path.join(outboxDir, `.${name}.tmp`);
      fs.writeFileSync(tmp, text);
      fs.renameSync(tmp, path.join(outboxDir, name));
      return name;
    },
  };
}
