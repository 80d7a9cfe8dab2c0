// Injected by the host into the top frame before any page script. Defines the page's view of
// the host: window.__SELVARO_INTERNALS__ (invoke + metadata) and window.__SELVARO__ (the script
// API). Every call goes through one message handler; the host checks each one again, so nothing
// here is a security boundary except keeping the token out of the page's reach.
(function () {
  'use strict';
  const TOKEN = __SELVARO_TOKEN__;
  const CONFIG = __SELVARO_CONFIG__;

  // Pages of other origins get no host at all (the host refuses them as well).
  const trusted = (() => {
    const { protocol, hostname } = window.location;
    if (protocol === 'selvaro:') return hostname === 'selvaro.localhost';
    if (protocol === 'http:' || protocol === 'https:') {
      return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
    }
    return false;
  })();
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = trusted && handlers && handlers.selvaro;
  if (!channel) return;
  // Kept from now on, so a page that later replaces window.webkit cannot come between.
  const post = channel.postMessage.bind(channel);

  const toError = (e) => (e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e)));

  function invoke(cmd, args) {
    let sent;
    try {
      sent = post({ token: TOKEN, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(toError(e));
    }
    return Promise.resolve(sent).catch((e) => {
      throw toError(e);
    });
  }

  const label = CONFIG.label;

  // Channels the host answers on more than once (the updater's progress events): the page opens
  // one per call and the host hands each event to dispatch().
  const channels = new Map();
  let nextChannel = 1;
  function listen(fn) {
    const id = String(nextChannel++);
    channels.set(id, fn);
    return id;
  }
  function unlisten(id) {
    channels.delete(String(id));
  }
  function dispatch(id, payload) {
    const fn = channels.get(String(id));
    if (!fn) return;
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }

  function windowHandle(windowLabel) {
    const call = (name) => () => invoke('window.' + name, { label: windowLabel });
    return Object.freeze({
      label: windowLabel,
      minimize: call('minimize'),
      maximize: call('maximize'),
      unmaximize: call('unmaximize'),
      toggleMaximize: call('toggle_maximize'),
      close: call('close'),
      startDragging: call('start_dragging'),
      isMaximized: call('is_maximized'),
      isMinimized: call('is_minimized'),
      isFocused: call('is_focused'),
      isDecorated: call('is_decorated'),
      title: call('title'),
      innerSize: call('inner_size'),
      scaleFactor: call('scale_factor'),
    });
  }
  const current = windowHandle(label);

  const api = {
    window: { getCurrentWindow: () => current, getCurrent: () => current },
  };

  /*__SELVARO_FACILITIES__*/

  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), enumerable: false });
  define('__SELVARO_INTERNALS__', {
    invoke,
    dispatch,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label }),
      remoteServiceBase: CONFIG.remoteServiceBase,
      version: CONFIG.version,
      releaseHost: CONFIG.releaseHost,
      updates: CONFIG.updates,
    }),
  });
  define('__SELVARO__', api);

  // Drag handles: a primary press directly on an element marked data-selvaro-drag-region (not a
  // child of it, not a control) moves the window; a double press toggles maximise.
  const NOT_A_HANDLE = 'a, button, input, select, textarea, option, label, summary, [contenteditable]';
  window.addEventListener(
    'mousedown',
    (e) => {
      const t = e.target;
      if (e.button !== 0 || !(t instanceof Element)) return;
      if (!t.hasAttribute('data-selvaro-drag-region') || t.matches(NOT_A_HANDLE)) return;
      const cmd = e.detail === 2 ? 'window.internal_toggle_maximize' : e.detail === 1 ? 'window.start_dragging' : null;
      if (cmd) invoke(cmd, { label }).catch(() => {});
    },
    true,
  );

  if (CONFIG.testReport) {
    // Window tests watch the page through these lines on the host's standard output.
    const report = (o) => invoke('test.report', { text: JSON.stringify(o) }).catch(() => {});
    window.__SELVARO_TEST_REPORT__ = (o) => report(o);
    window.addEventListener('load', () => {
      report({
        event: 'load',
        href: window.location.href,
        title: document.title,
        text: (document.body ? document.body.innerText : '').slice(0, 300),
      });
      requestAnimationFrame(() => requestAnimationFrame(() => report({ event: 'paint', href: window.location.href })));
    });
  }
})();
