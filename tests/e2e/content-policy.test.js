// The whole interface under the song service's content policy, in Chromium: every page, wide in
// English and narrow in French, signed out, as a member and as an administrator; then the
// things that load more than a page does: a recording played and transposed (the pitch
// processor's worklet), a video song's player, an analysis on the add-song page (the engine's
// WebAssembly), an outbox mail, the video search's previews and the offline worker. Chromium
// reports every load or script the policy refuses: none may be refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, newContext, registerUser, signIn, startService, tempDir, waitFor } from './harness.js';
import { fixtureSong, seedSongs } from './catalog-fixtures.js';
import { progression, synthWav, uploadSong } from './player-fixtures.js';
import { startYouTubeStandIn, STAND_IN_KEY } from '../../server/test/youtube-stand-in.js';

const HERE = dirname(fileURLToPath(import.meta.url));
const YT_SCRIPT = 'https://www.youtube.com/iframe_api';
const LONG = { timeout: 30_000 };

let standIn, service, browser, admin, member, audioSong, playlist, share;
const videoId = 'csp-video';

before(async () => {
  standIn = await startYouTubeStandIn();
  const songs = Array.from({ length: 4 }, (_, i) => fixtureSong(i));
  songs.push(fixtureSong(4, { id: videoId, title: 'Video Praise', youtubeId: 'd20', thumbnail: 'https://i.ytimg.com/vi/d20/hqdefault.jpg' }));
  songs.push(fixtureSong(5, { title: 'Pending Video', chords: [], youtubeId: 'd30' }));
  const { dataDir } = await seedSongs(songs);
  service = await startService({ dataDir, env: { SELVARO_YOUTUBE_BASE: standIn.base, SELVARO_YOUTUBE_KEY: STAND_IN_KEY } });
  admin = await registerUser(service.base, { name: 'Policy Admin' });
  member = await registerUser(service.base, { name: 'Policy Member' });
  audioSong = await uploadSong(service.base, admin, { title: 'Grace Loop', chords: progression(['F', 'A#', 'Gm', 'C'], 4, 32) });
  playlist = (await member.api.post('/api/setlists', { name: 'Sunday' })).data;
  await member.api.post(`/api/setlists/${playlist.id}/songs`, { songId: audioSong.id });
  share = (await member.api.post(`/api/setlists/${playlist.id}/share`)).data;
  await member.api.post(`/api/songs/${audioSong.id}/favorite`);
  await member.api.post('/api/requests', { title: 'A song to add' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await standIn?.close();
});

// A context that records every refusal: the page's own report of it, and Chromium's console
// line for it (which also covers loads the page's script never sees).
async function watchedContext({ width = 1280, height = 900, lang = 'en', user = null, ...options } = {}) {
  const ctx = await newContext(browser, { width, height, ...options });
  ctx.violations = [];
  await ctx.exposeBinding('__policyRefused', ({ page }, text) => ctx.violations.push(`${new URL(page.url()).pathname}: ${text}`));
  await ctx.addInitScript((language) => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__policyRefused(`${e.effectiveDirective} refused ${e.blockedURI || '(inline)'} at ${e.sourceFile}:${e.lineNumber}`);
    });
    try {
      if (language === 'fr') localStorage.setItem('tonalia.prefs', JSON.stringify({ lang: 'fr' }));
    } catch {
      // about:blank has no storage
    }
  }, lang);
  ctx.on('page', (page) =>
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) ctx.violations.push(`${new URL(page.url()).pathname}: ${m.text()}`);
    }),
  );
  // The video player script is the suites' stand-in; nothing else leaves the machine.
  await ctx.route(YT_SCRIPT, (r) => r.fulfill({ path: join(HERE, 'player-yt-standin.js'), contentType: 'text/javascript' }));
  await ctx.route(/^https:\/\/(?!www\.youtube\.com\/iframe_api)/, (r) => r.abort());
  if (user) await signIn(ctx, service.base, user);
  return ctx;
}

async function settle(page) {
  await page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0 && !document.querySelector('.page-loading'), null, LONG);
  await page.waitForLoadState('networkidle', { timeout: 5_000 }).catch(() => {});
}

const SIGNED_OUT = ['/', '/explore', '/login', '/register', '/forgot', '/reset?token=nothing', '/chords', '/quiz', '/shared/{share}'];
const MEMBER = [
  '/', '/explore', '/library', '/playlists', '/history', '/favorites', '/artists', '/artist/Artist%201', '/keys', '/keys/F',
  '/song/{audio}', '/song/{audio}?setlist={pl}&i=0', '/song/{video}', '/chords', '/chords/10', '/quiz', '/search?q=grace',
  '/settings', '/profile', '/requests', '/onboarding', '/set/{pl}', '/set/{pl}/stage',
];
const ADMIN = ['/admin/overview', '/admin/songs', '/admin/users', '/admin/artists', '/admin/emails', '/admin/youtube', '/upload', '/requests', '/song/{audio}'];

test('every page, wide in English and narrow in French, loads nothing the policy refuses', async () => {
  for (const [width, height, lang] of [[1280, 900, 'en'], [390, 844, 'fr']]) {
    for (const [user, paths] of [[null, SIGNED_OUT], [member, MEMBER], [admin, ADMIN]]) {
      const ctx = await watchedContext({ width, height, lang, user });
      try {
        const page = await ctx.newPage();
        for (const raw of paths) {
          await page.goto(service.base + raw.replace('{audio}', audioSong.id).replace('{video}', videoId).replace('{pl}', playlist.id).replace('{share}', share.token));
          await settle(page);
        }
        assert.deepEqual(ctx.violations, [], `${width}px ${lang}`);
        assert.deepEqual(ctx.pageErrors.map(String), [], `${width}px ${lang}`);
      } finally {
        await ctx.close();
      }
    }
  }
});

test('playing and transposing, a video player, an analysis, a mail, video previews and the offline worker pass the policy', async () => {
  const ctx = await watchedContext({ user: admin, serviceWorkers: 'allow' });
  try {
    const page = await ctx.newPage();
    await page.goto(service.base + '/');
    await settle(page);
    await page.waitForFunction(async () => Boolean(await navigator.serviceWorker?.ready), null, LONG);

    await page.goto(`${service.base}/song/${audioSong.id}`);
    await page.waitForSelector('[data-cur-name]', LONG);
    await page.click('[data-play]');
    await page.waitForFunction(() => document.querySelector('audio')?.currentTime > 0.3, null, LONG);
    // Transposed and slowed, the sound runs through the pitch processor's worklet.
    await page.click('[data-tr-step="1"]');
    await page.click('[data-speed-pct="50"]');
    await page.waitForFunction(() => document.querySelector('audio')?.preservesPitch === false, null, LONG);

    await page.goto(`${service.base}/song/${videoId}`);
    await page.waitForSelector('.yt-standin', LONG);

    const dir = tempDir();
    const wav = path.join(dir, 'policy.wav');
    fs.writeFileSync(wav, synthWav({ chords: progression(['C', 'G', 'Am', 'F'], 4, 24) }));
    await page.goto(`${service.base}/upload`);
    await page.locator('#dz').waitFor(LONG);
    await page.setInputFiles('#file-input', wav);
    await page.locator('#save-form').waitFor({ timeout: 60_000 });

    await page.goto(`${service.base}/admin/emails`);
    await page.locator('[data-mail]').first().click();
    await page.waitForSelector('.admin-mail', LONG);

    await page.goto(`${service.base}/admin/youtube`);
    await page.waitForSelector('.vid-row .vid-thumb', LONG);
    await waitFor(() => page.evaluate(() => [...document.querySelectorAll('.vid-thumb')].every((img) => img.complete)), { ...LONG, what: 'the previews tried' });

    assert.deepEqual(ctx.violations, []);
    assert.deepEqual(ctx.pageErrors.map(String), []);
  } finally {
    await ctx.close();
  }
});
