// The interface's side of the desktop host: telling that we run inside it, where service
// requests go when the page comes from the host's embedded files, the frameless window's
// title bar, and the lockdown of browser developer affordances. In a plain browser none of
// this changes anything.
import { toast } from '../frame/ui.js';
import { isDesktopHost, workingOffline } from '../frame/environment.js';

// Telling the host's window from a browser is the frame's own concern; the desktop pieces
// take it from here as before.
export { isDesktopHost, workingOffline };

const HOST_SCHEME = 'selvaro';
const DEFAULT_REMOTE_BASE = 'http://127.0.0.1:3000';
const SERVICE_PREFIXES = ['/api', '/audio', '/updates'];

// The hosted song service's origin (scheme, host, optional port; no trailing slash).
// Set at build time with VITE_REMOTE_SERVICE_BASE.
export const REMOTE_SERVICE_BASE = String(import.meta.env?.VITE_REMOTE_SERVICE_BASE || DEFAULT_REMOTE_BASE).replace(
  /\/+$/,
  '',
);

export function isServedByHost(g = globalThis) {
  if (!isDesktopHost(g)) return false;
  const loc = g.location;
  if (!loc) return false;
  const where = loc.hostname || loc.protocol || '';
  return where.includes(HOST_SCHEME);
}

// Computed once at script load: where the page came from does not change while it lives.
export const servedByHost = isServedByHost();

// Sends service paths to the remote base with the session cookie. Plain text prefix test on
// purpose: anything the service serves starts with one of these.
export function redirectServiceRequests(g = globalThis, base = REMOTE_SERVICE_BASE) {
  const previous = g.fetch;
  g.fetch = function selvaroFetch(input, init) {
    const url = typeof input === 'string' ? input : (input?.url ?? '');
    if (SERVICE_PREFIXES.some((p) => url.startsWith(p))) {
      return previous.call(g, base + url, { ...init, credentials: 'include' });
    }
    return previous.apply(g, arguments);
  };
  return g.fetch;
}

export function currentWindow(g = globalThis) {
  try {
    const label = g.__SELVARO_INTERNALS__?.metadata?.currentWindow?.label;
    const windowApi = g.__SELVARO__?.window;
    if (label && windowApi?.getCurrentWindow) return windowApi.getCurrentWindow();
    if (label && g.__SELVARO_INTERNALS__?.invoke) return bridgeWindow(g.__SELVARO_INTERNALS__, label);
    const get = windowApi?.getCurrentWindow ?? windowApi?.getCurrent;
    return typeof get === 'function' ? get.call(windowApi) : null;
  } catch {
    return null;
  }
}

// A window handle built straight on the bridge, for when only the internal object exists.
function bridgeWindow(internals, label) {
  const command = (name) => () => internals.invoke(`window.${name}`, { label });
  return { label, minimize: command('minimize'), toggleMaximize: command('toggle_maximize'), close: command('close') };
}

const TITLE_BUTTONS = [
  {
    win: 'min',
    op: 'minimize',
    label: 'Minimize',
    svg: '<svg width="11" height="11" viewBox="0 0 11 11" aria-hidden="true"><rect x="1" y="5" width="9" height="1" fill="currentColor"/></svg>',
  },
  {
    win: 'max',
    op: 'toggleMaximize',
    label: 'Maximize',
    svg: '<svg data-win-max-ico width="11" height="11" viewBox="0 0 11 11" aria-hidden="true"><rect x="1.5" y="1.5" width="8" height="8" fill="none" stroke="currentColor" stroke-width="1"/></svg>',
  },
  {
    win: 'close',
    op: 'close',
    label: 'Close',
    svg: '<svg width="11" height="11" viewBox="0 0 11 11" aria-hidden="true"><path d="M1 1l9 9M10 1l-9 9" stroke="currentColor" stroke-width="1.2"/></svg>',
  },
];

async function windowCommand(op, g) {
  const handle = currentWindow(g);
  if (!handle || typeof handle[op] !== 'function') {
    toast(`Window control unavailable (${op})`, true);
    return;
  }
  try {
    await handle[op]();
  } catch (err) {
    toast(`Window ${op} failed: ${err?.message ?? err}`, true);
  }
}

export function desktopTitleBar(g = globalThis) {
  const doc = g.document;
  if (!doc || !isDesktopHost(g) || doc.getElementById('win-titlebar')) return;
  doc.body.classList.add('desktop-app');
  const bar = doc.createElement('div');
  bar.id = 'win-titlebar';
  // The bar is the one drag area every page has (song page, sign-in pages, narrow windows and
  // the start-up notices included): a press on it moves the window, a double press maximises.
  bar.setAttribute('data-selvaro-drag-region', '');
  const name = doc.createElement('span');
  name.className = 'win-title';
  name.textContent = 'Selvaro';
  bar.appendChild(name);
  const group = doc.createElement('div');
  group.className = 'win-controls';
  for (const b of TITLE_BUTTONS) {
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = b.win === 'close' ? 'win-btn win-close' : 'win-btn';
    button.dataset.win = b.win;
    button.title = b.label;
    button.setAttribute('aria-label', b.label);
    button.innerHTML = b.svg;
    button.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      windowCommand(b.op, g);
    });
    group.appendChild(button);
  }
  bar.appendChild(group);
  doc.body.appendChild(bar);
}

function isDevShortcut(e) {
  const key = (e.key || '').toLowerCase();
  const ctrl = e.ctrlKey || e.metaKey;
  if (key === 'f12') return true;
  if (ctrl && e.shiftKey && ['i', 'j', 'c', 'k'].includes(key)) return true; // inspector, consoles
  if (ctrl && e.altKey && ['i', 'j', 'c', 'u'].includes(key)) return true; // the same on macOS layouts
  if (ctrl && !e.shiftKey && key === 'u') return true; // page source
  return false;
}

// Inside the host the page should feel like an application, not a browser tab: no context
// menu (unless an element opts in with data-allow-context) and no developer tools keys.
export function installLockdown(g = globalThis) {
  const doc = g.document;
  if (!doc || !isDesktopHost(g)) return false;
  doc.addEventListener('contextmenu', (e) => {
    if (!e.target?.closest?.('[data-allow-context]')) e.preventDefault();
  });
  doc.addEventListener(
    'keydown',
    (e) => {
      if (!isDevShortcut(e)) return;
      e.preventDefault();
      e.stopPropagation();
    },
    true,
  );
  return true;
}
