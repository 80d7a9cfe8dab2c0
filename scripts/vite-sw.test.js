import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { precacheEntries, precacheList } from './vite-sw.js';

describe('precache list', () => {
  it('revises files by content, leaves hashed assets without revision, and caches each address once', () => {
    const list = precacheEntries([
      { url: 'index.html', bytes: Buffer.from('<!doctype html>a') },
      { url: '/pwa-192.png', bytes: Buffer.from('png') },
      { url: 'assets/index-Ab12.js', bytes: Buffer.from('js') },
      { url: 'pwa-192.png', bytes: Buffer.from('png') },
    ]);
    expect(list.map((e) => e.url)).toEqual(['index.html', 'pwa-192.png', 'assets/index-Ab12.js']);
    expect(list[0].revision).toMatch(/^[0-9a-f]{32}$/);
    expect(list[2].revision).toBeNull();
    const changed = precacheEntries([{ url: 'index.html', bytes: Buffer.from('<!doctype html>b') }]);
    expect(changed[0].revision).not.toBe(list[0].revision);
  });

  it('lists a built folder: start page, manifest and icons, every asset, never the compressed copies or the worker', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'selvaro-dist-'));
    const files = {
      'index.html': 'i', 'manifest.webmanifest': 'm', 'favicon.svg': 's', 'pwa-192.png': 'p', 'sw.js': 'w',
      'assets/index-Ab12.js': 'j', 'assets/index-Ab12.js.br': 'b', 'assets/player-Cd34.css': 'c',
      'media-v8/hero.webp': 'h', 'media-v8/hero.png': 'H',
    };
    for (const [name, text] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      fs.writeFileSync(path.join(dir, name), text);
    }
    expect(precacheList(dir).map((e) => [e.url, e.revision === null])).toEqual([
      ['index.html', false],
      ['manifest.webmanifest', false],
      ['favicon.svg', false],
      ['pwa-192.png', false],
      ['assets/index-Ab12.js', true],
      ['assets/player-Cd34.css', true],
      ['media-v8/hero.webp', false],
    ]);
  });
});
