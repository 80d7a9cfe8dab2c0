// Moving around inside the app: the current address, following in-app links, and `navigate`,
// which changes the address and has the page for it drawn. Drawing belongs to the router,
// which registers itself here at start-up (`onRedraw`); pages that only need to be drawn
// again as they are (a language switch, a saved edit) call `redraw`.
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
// Addresses that would run script or carry a document in the window: never followed.
const REFUSED_SCHEMES = /^(javascript|data|vbscript):/i;

let drawCurrent = null;

// Registers the function that draws the page for the current address.
export function onRedraw(draw) {
  drawCurrent = draw;
}

// Draws the page for the current address again. Before start-up has registered the router
// there is no page to draw yet, and nothing happens.
export function redraw() {
  return drawCurrent?.();
}

// The parsed current address: pieces without empty ones, and the query.
export function currentAddress(loc = location) {
  return {
    pieces: loc.pathname.split('/').filter(Boolean),
    query: new URLSearchParams(loc.search),
  };
}

export function navigate(url) {
  if (typeof url !== 'string') return;
  const origin = location.origin;
  let target = url.trim();
  if (SCHEME.test(target) && !(origin && origin !== 'null' && target.startsWith(origin))) {
    if (!REFUSED_SCHEMES.test(target)) location.assign(target);
    return;
  }
  if (origin && origin !== 'null' && target.startsWith(origin)) target = target.slice(origin.length);
  // "//library" is an in-app path with an empty piece, not an address on another host.
  target = '/' + target.replace(/^\/+/, '');
  if (target === location.pathname + location.search) return;
  history.pushState(null, '', target);
  return redraw();
}

export function interceptLinks(doc = document) {
  doc.addEventListener('click', (e) => {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const link = e.target?.closest?.('a[href]');
    if (!link) return;
    const href = link.getAttribute('href');
    if (!href || /^(http|mailto:|tel:|\/api\/|\/audio\/)/.test(href)) return;
    if (link.getAttribute('target') === '_blank' || link.hasAttribute('download')) return;
    e.preventDefault();
    navigate(href);
  });
}
