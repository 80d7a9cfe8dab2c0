// The data folder holds accounts, sessions, sealed secrets and mails with live sign-in
// links: on a computer shared by several people, only the user running the service may
// read it. Everything the service creates is private through the process umask; what an
// older version left readable is made private at start.
import fs from 'node:fs';
import path from 'node:path';

export const PRIVATE_UMASK = 0o077;
export const FOLDER_MODE = 0o700;
export const FILE_MODE = 0o600;

// Makes the folder (and its parents) if needed, then every folder below it 0700 and every
// file 0600. Links are neither followed nor changed: what they point at is not ours to
// decide. Entries that another user owns cannot be changed and are reported, not fatal.
// Returns the paths whose mode was changed and those that could not be.
export function makeDataFolderPrivate(dir, { log = null } = {}) {
  fs.mkdirSync(dir, { recursive: true, mode: FOLDER_MODE });
  const changed = [];
  const refused = [];
  const settle = (file, stat, mode) => {
    if ((stat.mode & 0o777) === mode) return;
    try {
      fs.chmodSync(file, mode);
      changed.push(file);
    } catch (err) {
      refused.push(file);
      log?.warn?.({ file, err: err.message }, 'could not make a data file private');
    }
  };
  const walk = (folder) => {
    settle(folder, fs.lstatSync(folder), FOLDER_MODE);
    let entries;
    try {
      entries = fs.readdirSync(folder, { withFileTypes: true });
    } catch (err) {
      refused.push(folder);
      log?.warn?.({ folder, err: err.message }, 'could not read a data folder');
      return;
    }
    for (const entry of entries) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile()) settle(file, fs.lstatSync(file), FILE_MODE);
    }
  };
  walk(dir);
  return { changed, refused };
}

// A folder inside the data folder, private from its creation.
export function privateFolder(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: FOLDER_MODE });
  return dir;
}

// A file inside the data folder, created empty and private when missing. SQLite gives its
// journal files the database file's own mode, so a database made this way keeps them
// private whatever the process umask.
export function privateFile(file) {
  fs.closeSync(fs.openSync(file, 'a', FILE_MODE));
  if ((fs.statSync(file).mode & 0o777) !== FILE_MODE) fs.chmodSync(file, FILE_MODE);
  return file;
}
