// What the sign-in pages share: the provider start, the form's error line, the greeting.
import { OFFLINE_MESSAGE } from '../frame/api.js';
import { byLang } from '../frame/lang.js';
import { escapeHtml, toast } from '../frame/ui.js';
import { REMOTE_SERVICE_BASE, servedByHost } from '../desktop/host.js';

export const MIN_PASSWORD = 6;

// Runs the form's own checks before any call. The browser measures only what was typed into
// a field, so a value filled in by other means gets the length rule here.
export function formReady(form, password) {
  if (password && password.value.length < MIN_PASSWORD) {
    password.setCustomValidity(byLang('Use at least 6 characters.', 'Au moins 6 caractères.'));
    password.addEventListener('input', () => password.setCustomValidity(''), { once: true });
  }
  return form.reportValidity();
}

export function welcomeText(user) {
  return user?.name ? `Welcome, ${user.name}!` : 'Welcome!';
}

const PROVIDER_NAMES = { google: 'Google', github: 'GitHub' };

export function providerUnavailable(provider) {
  const name = PROVIDER_NAMES[provider] ?? provider;
  return byLang(
    `Signing in with ${name} is not available here. Use your email and password instead.`,
    `La connexion avec ${name} n’est pas disponible ici. Utilisez votre e-mail et votre mot de passe.`,
  );
}

// A sign-in provider is started by the service. It is asked first without following its
// redirect, so that a provider the service has no credentials for (503) leaves the user here
// with the service's hint instead of on an error page.
export async function startProvider(provider) {
  const path = `/api/auth/oauth/${encodeURIComponent(provider)}`;
  let res;
  try {
    res = await fetch(path, {
      redirect: 'manual',
      credentials: 'include',
      headers: { 'X-Requested-With': 'XMLHttpRequest' },
    });
  } catch {
    // No answer at all: sending the window there would only show the browser's error page.
    toast(OFFLINE_MESSAGE, true);
    return;
  }
  if (res.status === 503) {
    let body = null;
    try {
      body = await res.json();
    } catch {
      body = null;
    }
    toast(body?.hint || providerUnavailable(provider), true);
    return;
  }
  // Pages from the host's embedded files reach the service at its own address.
  location.assign((servedByHost ? REMOTE_SERVICE_BASE : '') + path);
}

// Fills the form's error line; a taken address offers the sign-in page instead.
export function showFormError(line, err) {
  const message = escapeHtml(err?.message ?? String(err));
  const taken = err?.status === 409 && /email/i.test(err?.message ?? '');
  line.innerHTML = taken ? `${message} <a href="/login">Log in instead →</a>` : message;
  line.hidden = false;
}
