// Where the interface runs: inside the desktop host's window, or in a plain browser that may
// have lost its network.
export function isDesktopHost(g = globalThis) {
  return Boolean(g.__SELVARO__ || g.__SELVARO_INTERNALS__);
}

// The browser version without a network shows what its offline copy kept. The desktop window is
// never offline in that sense: its files and its song service are on this machine.
export function workingOffline(g = globalThis) {
  return !isDesktopHost(g) && g.navigator?.onLine === false;
}
