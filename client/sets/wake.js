// Keeps the screen awake while a set is on stage: the browser's screen wake lock, taken again when
// the page comes back into view (the browser drops it when the page is hidden), and in the
// desktop window the shell's own inhibition of the screensaver. Where neither exists the page
// simply plays on; a dark screen is an inconvenience, not an error to show on stage.

export function keepAwake(reason, g = globalThis) {
  let lock = null;
  let released = false;
  const internals = g.__SELVARO_INTERNALS__;
  const label = internals?.metadata?.currentWindow?.label ?? 'main';

  const take = async () => {
    if (released || !g.navigator?.wakeLock?.request || g.document?.visibilityState === 'hidden') return;
    try {
      lock = await g.navigator.wakeLock.request('screen');
      if (released) lock.release().catch(() => {});
    } catch {
      lock = null;
    }
  };
  const onVisible = () => {
    if (g.document?.visibilityState === 'visible' && !lock?.released) take();
  };
  g.document?.addEventListener?.('visibilitychange', onVisible);
  take();
  const bridge = (inhibit) => {
    if (typeof internals?.invoke !== 'function') return;
    try {
      const command = inhibit ? 'window.inhibit_idle' : 'window.uninhibit_idle';
      Promise.resolve(internals.invoke(command, { label, reason: String(reason).slice(0, 120) })).catch(() => {});
    } catch {
      // An older shell without the command: the screen may dim, the set still plays.
    }
  };
  bridge(true);

  return {
    release() {
      if (released) return;
      released = true;
      g.document?.removeEventListener?.('visibilitychange', onVisible);
      lock?.release?.().catch?.(() => {});
      lock = null;
      bridge(false);
    },
  };
}
