// Outgoing e-mail. With an SMTP server configured, messages are delivered through it;
// otherwise (or when delivery fails) each message is a plain-text file in the outbox
// folder, written under a temporary name and renamed, so a reader never sees half a
// message. Administrators read the outbox from the administration area.
import fs from 'node:fs';
import path from 'node:path';
import nodemailer from 'nodemailer';
import { newId } from './secrets.js';

const headerSafe = (text) => String(text).replace(/[\r\n]+/g, ' ');
// Header values outside ASCII travel as an encoded word.
const headerText = (text) => {
  const safe = headerSafe(text);
  return /^[\x20-\x7e]*$/.test(safe) ? safe : `=?UTF-8?B?${Buffer.from(safe).toString('base64')}?=`;
};

// smtp: { url, from } or null; log: where delivery failures are reported.
export function createMailer(outboxDir, { smtp = null, log = console } = {}) {
  // Mails carry live sign-in links: the outbox is for this user alone.
  fs.mkdirSync(outboxDir, { recursive: true, mode: 0o700 });
  const from = smtp?.from || 'Selvaro <no-reply@selvaro.localhost>';
  const transport = smtp?.url ? nodemailer.createTransport(smtp.url) : null;

  function toOutbox({ to, subject, body }) {
    const name = `${Date.now()}-${newId(6)}.eml`;
    const text = [
      `From: ${headerSafe(from)}`,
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
    fs.writeFileSync(tmp, text, { mode: 0o600 });
    fs.renameSync(tmp, path.join(outboxDir, name));
    return name;
  }

  return {
    dir: outboxDir,
    // Whether messages reach the member's mailbox (rather than only the outbox).
    delivers: Boolean(transport),
    // Never throws: resolves when the message is delivered or kept in the outbox.
    async send(message) {
      if (!transport) return toOutbox(message);
      try {
        await transport.sendMail({ from, to: headerSafe(message.to), subject: headerSafe(message.subject), text: message.body });
        return null;
      } catch (err) {
        // Kept where an administrator can still find and forward it.
        log.warn?.({ err: err.message }, 'mail delivery failed; the message is in the outbox');
        return toOutbox(message);
      }
    },
    close() {
      transport?.close();
    },
  };
}
