// The frameless window can be moved from every kind of page: the title bar strip everywhere
// (wide and narrow windows, the song page, the sign-in pages, the start-up notice), the
// sidebar's empty space, and the notice's own empty space. Each press below is a real pointer
// press in the real window, and the window must follow it. The start-up notice must also say
// why the service is missing, as the launcher saw it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindow, geometry, isMaximized, makeTree, requireFreeServicePort, screenshot, startShell, waitFor, x, SERVICE_PORT } from './harness.js';
import { registerUser, startService } from '../e2e/harness.js';
import { sampleAnalysis, wavBytes } from '../../server/test/helpers.js';

const START = 'selvaro://selvaro.localhost/';

// Presses at (px, py) inside the window and drags in small steps until the window follows
// (the host starts the move only once the page's press has reached it, so the pointer keeps
// moving until then); the window must end up moved by as much as the pointer. Then releases
// and puts the window back.
async function dragFrom(win, px, py, what) {
  const before = geometry(win);
  let dx = 0;
  let dy = 0;
  x('xdotool', 'mousemove', '--window', win, String(px), String(py), 'mousedown', '1');
  try {
    await waitFor(`the window to follow a drag from ${what}`, () => {
      // Like a hand, the pointer never rests: a move that starts late (the page was busy when
      // the press reached it) only follows the pointer's next motion.
      const step = dx < 60 ? [4, 3] : dx === 60 ? [1, 0] : [-1, 0];
      x('xdotool', 'mousemove_relative', '--sync', '--', String(step[0]), String(step[1]));
      dx += step[0];
      dy += step[1];
      const g = geometry(win);
      return dx >= 60 && Math.abs(g.x - before.x - dx) <= 2 && Math.abs(g.y - before.y - dy) <= 2;
    }, 30000);
  } finally {
    x('xdotool', 'mouseup', '1');
  }
  x('xdotool', 'windowmove', win, String(before.x), String(before.y));
  await waitFor('the window back in place', () => geometry(win).x === before.x, 10000).catch(() => {});
  // Far from the next press in time, so the page never counts two presses as one double press.
  await new Promise((r) => setTimeout(r, 600));
}

// Navigates the view and waits until the page shows `text`.
async function showPage(shell, url, text) {
  const loads = shell.reports.length;
  shell.send(`navigate ${url}`);
  // The page asked about must be the new one: wait for its load first.
  await shell.report(`the load of ${url}`, (r) => r.event === 'load' && r.href === url, loads);
  return waitFor(`${url} to show "${text}"`, async () => {
    const from = shell.reports.length;
    shell.send('report-page');
    const page = await shell.report('the page text', (r) => r.event === 'page', from).catch(() => null);
    // innerText follows the headings' upper-case styling, so compare without case.
    return page && page.href === url && page.text.toLowerCase().includes(text.toLowerCase()) ? page : null;
  });
}

async function restore(win) {
  // A double press on the title bar toggles maximise: the window comes back to 1440 × 900.
  await waitFor('a restored window', () => {
    x('xdotool', 'mousemove', '--window', win, '900', '14', 'click', '--repeat', '2', '--delay', '60', '1');
    return waitFor('the window manager', () => !isMaximized(win), 3000).catch(() => false);
  }, 30000);
  await new Promise((r) => setTimeout(r, 600));
}

test('every page family has a drag area that moves the window', async () => {
  await requireFreeServicePort();
  const service = await startService({ env: { PORT: String(SERVICE_PORT) } });
  const tree = makeTree();
  const shell = startShell(tree.exe);
  try {
    const admin = await registerUser(service.base, { name: 'Drag Admin' });
    const form = new FormData();
    form.append('audio', new Blob([wavBytes({ seconds: 2 })]), 'song.wav');
    form.append('title', 'Drag Song');
    form.append('analysis', JSON.stringify(sampleAnalysis));
    const cookie = [...admin.api.jar].map(([k, v]) => `${k}=${v}`).join('; ');
    const up = await fetch(`${service.base}/api/songs`, { method: 'POST', body: form, headers: { Cookie: cookie, 'X-Requested-With': 'XMLHttpRequest' } });
    assert.equal(up.status, 201);
    const song = await up.json();

    await shell.report('first paint of the start page', (r) => r.event === 'paint');
    const win = await findWindow();
    await waitFor('a maximised window', () => isMaximized(win));
    await restore(win);

    await showPage(shell, START, 'Recently Played');
    screenshot('drag-home-wide.png');
    await dragFrom(win, 500, 14, 'the title bar of the home page');
    // Below the last sidebar entry and above the account button: the sidebar's empty space.
    const { height } = geometry(win);
    await dragFrom(win, 60, height - 150, 'the sidebar\'s empty space');

    await showPage(shell, `${START}song/${song.id}`, 'Drag Song');
    await dragFrom(win, 500, 14, 'the title bar of the song page');

    // Public pages of the catalogue and the chord reference.
    await showPage(shell, `${START}artists`, 'Artists');
    await dragFrom(win, 500, 14, 'the title bar of the artists page');
    await showPage(shell, `${START}chords`, 'Chord');
    await dragFrom(win, 500, 14, 'the title bar of the chord reference');

    await showPage(shell, `${START}login`, 'Welcome back');
    await dragFrom(win, 300, 14, 'the title bar of the sign-in page');

    // Signed in through the sign-in form itself: the upload and administration pages.
    const fill = `const f = document.querySelector('input[name=password]').form; f.email.value = ${JSON.stringify(admin.email)}; `
      + `f.password.value = ${JSON.stringify(admin.password)}; f.requestSubmit();`;
    shell.send(`eval ${fill}`);
    await waitFor('the sign-in to lead home', async () => {
      const from = shell.reports.length;
      shell.send('report-page');
      const page = await shell.report('the page text', (r) => r.event === 'page', from).catch(() => null);
      return page && page.href === START;
    });
    await showPage(shell, `${START}upload`, 'Add a song');
    await dragFrom(win, 500, 14, 'the title bar of the upload page');
    await showPage(shell, `${START}admin`, 'Admin Panel');
    await dragFrom(win, 500, 14, 'the title bar of the administration page');

    x('xdotool', 'windowsize', win, '900', '760');
    await waitFor('a 900 px wide window', () => geometry(win).width === 900);
    await showPage(shell, START, 'Explore');
    screenshot('drag-home-narrow.png');
    await dragFrom(win, 300, 14, 'the title bar of a narrow window');
  } finally {
    await shell.stop();
    await service.stop();
    tree.cleanup();
  }
});

test('"Server is not running" gives the launcher\'s reason and can be dragged', async () => {
  await requireFreeServicePort();
  // A service that fails at start, as a broken setting would make it.
  const tree = makeTree(`console.error('Selvaro song service failed to start: SELVARO_RATE_LIMIT must be an integer');
process.exit(1);`);
  const shell = startShell(tree.exe);
  try {
    await shell.report('first paint of the start page', (r) => r.event === 'paint');
    const win = await findWindow();
    await waitFor('a maximised window', () => isMaximized(win));
    const page = await showPage(shell, START, 'Server is not running');
    assert.match(page.text, /The song service stopped while starting\. Its last message:/);
    assert.match(page.text, /Selvaro song service failed to start: SELVARO_RATE_LIMIT must be an integer/);
    assert.doesNotMatch(page.text, /\.bat/);
    screenshot('server-down.png');
    await restore(win);
    await dragFrom(win, 500, 14, 'the title bar of the notice');
    await dragFrom(win, 120, 500, 'the notice\'s empty space');
  } finally {
    await shell.stop();
    tree.cleanup();
  }
});
