// A loopback stand-in for the video platform's data API: it answers the search and
// videos calls with recorded JSON, and can be told to fail the ways the real one does.
// Service tests and browser tests point SELVARO_YOUTUBE_BASE at it.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
const load = (name) => JSON.parse(fs.readFileSync(path.join(FIXTURES, name), 'utf8'));

// Shaped like the platform's keys (39 characters), so the panel's key check accepts it.
export const STAND_IN_KEY = 'AIzaSyStand-in-key_for_loopback_tests01';
export const RECORDED_SEARCH = load('youtube-search.json');
export const RECORDED_VIDEOS = load('youtube-videos.json');
const ERRORS = load('youtube-errors.json');

// mode: 'ok' | 'quota' | 'bad-key' | 'html' | 'empty' | 'hang'
export async function startYouTubeStandIn() {
  const calls = [];
  const hanging = new Set();
  const state = { mode: 'ok' };

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://stand-in');
    calls.push({ path: url.pathname, params: Object.fromEntries(url.searchParams) });
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json; charset=UTF-8' });
      res.end(JSON.stringify(body));
    };
    switch (state.mode) {
      case 'hang':
        hanging.add(res);
        res.on('close', () => hanging.delete(res));
        return;
      case 'quota':
        return json(403, ERRORS.quota);
      case 'bad-key':
        return json(400, ERRORS.badKey);
      case 'html':
        res.writeHead(200, { 'Content-Type': 'text/html' });
        return res.end('<!doctype html><title>Sorry</title><p>Our systems have detected unusual traffic.</p>');
      case 'empty':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end();
      default:
    }
    if (url.searchParams.get('key') !== STAND_IN_KEY) return json(400, ERRORS.badKey);
    if (url.pathname.endsWith('/search')) {
      const q = (url.searchParams.get('q') || '').toLowerCase();
      // "nothing" finds nothing; any other text answers the recording.
      return json(200, { ...RECORDED_SEARCH, items: q.includes('nothing') ? [] : RECORDED_SEARCH.items });
    }
    if (url.pathname.endsWith('/videos')) {
      const ids = new Set((url.searchParams.get('id') || '').split(','));
      return json(200, { ...RECORDED_VIDEOS, items: RECORDED_VIDEOS.items.filter((v) => ids.has(v.id)) });
    }
    return json(404, { error: { code: 404, message: 'Not Found', errors: [{ reason: 'notFound' }] } });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}/youtube/v3`;
  return {
    base,
    key: STAND_IN_KEY,
    calls,
    // The service's settings that point it here.
    env: { SELVARO_YOUTUBE_KEY: STAND_IN_KEY, SELVARO_YOUTUBE_BASE: base },
    setMode(mode) {
      state.mode = mode;
    },
    close() {
      for (const res of hanging) res.destroy();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
