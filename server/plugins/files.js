// The folders the service writes files into: recordings, and the outbox of e-mails.
// Several instances behind one database mount one such folder (SELVARO_AUDIO_DIR);
// files are always written under a temporary name and renamed into place, so an instance
// never reads half a file another one is writing.
import fs from 'node:fs';
import path from 'node:path';
import { createMailer } from '../lib/mailer.js';
import { makeDataFolderPrivate, privateFolder } from '../lib/data-folder.js';
import { audioFiles } from '../data/songs.js';

// On a folder other instances write into, a leftover is only taken for one once it has
// not changed for this long: an upload in progress elsewhere keeps its file fresh.
export const SHARED_LEFTOVER_AGE_MS = 3600 * 1000;

// Leftovers of a crash: temporary uploads, and files renamed into place whose song row
// was never written.
export async function sweepRecordings(db, audioDir, { minAgeMs = 0, now = Date.now() } = {}) {
  const referenced = new Set(await audioFiles(db));
  for (const entry of fs.readdirSync(audioDir, { withFileTypes: true })) {
    const name = entry.name;
    if (!entry.isFile()) continue;
    if (!(name.startsWith('.upload-') || (!name.startsWith('.') && !referenced.has(name)))) continue;
    const file = path.join(audioDir, name);
    if (minAgeMs > 0) {
      let stat;
      try {
        stat = fs.statSync(file);
      } catch {
        continue;
      }
      if (now - stat.mtimeMs < minAgeMs) continue;
    }
    fs.rmSync(file, { force: true });
  }
}

export async function filesPlugin(app) {
  const { config } = app;
  const privacy = makeDataFolderPrivate(config.dataDir);
  if (privacy.refused.length) {
    app.log.warn({ files: privacy.refused }, 'some files of the data folder could not be made private');
  }
  app.decorate('audioDir', privateFolder(config.audioDir));
  const mailer = createMailer(config.outboxDir, { smtp: config.smtp, log: app.log });
  app.decorate('mailer', mailer);

  // Swept once the port is ours, so a second instance that cannot listen never touches
  // the uploads of the one that runs.
  app.addHook('onListen', async () => {
    await sweepRecordings(app.db, config.audioDir, { minAgeMs: config.sharedFiles ? SHARED_LEFTOVER_AGE_MS : 0 });
  });
  return () => mailer.close();
}
