// Signing in and creating an account: one page in two modes, with the sign-in providers the
// service handles and the e-mail form.
import { apiRequest, loadMeta } from '../frame/api.js';
import { currentLang, translate } from '../frame/lang.js';
import { escapeHtml, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { setSignedIn } from '../frame/session.js';
import { EMAIL_PLACEHOLDER, bindBackLink, mountAuthPage } from './auth-layout.js';
import { MIN_PASSWORD, formReady, showFormError, startProvider, welcomeText } from './sign-in.js';
import { navigate } from '../frame/navigation.js';

const PROVIDERS = [
  ['google', 'Continue with Google', 'G'],
  ['github', 'Continue with GitHub', 'GH'],
];

const MODES = {
  login: {
    title: 'Welcome back',
    subtitle: 'Sign in to continue to Selvaro',
    divider: 'or sign in with email',
    submit: 'Sign In',
    endpoint: '/api/auth/login',
    autocomplete: 'current-password',
    after: '/',
    other: ['Don’t have an account?', 'Sign up free', '/register'],
  },
  register: {
    title: 'Create your account',
    subtitle: 'Free forever on your own machine',
    divider: 'or sign up with email',
    submit: 'Sign Up Free',
    endpoint: '/api/auth/register',
    autocomplete: 'new-password',
    after: '/onboarding',
    other: ['Already have an account?', 'Log in', '/login'],
  },
};

async function signPage(modeName) {
  const mode = MODES[modeName];
  const t = (text) => escapeHtml(translate(text));
  const registering = modeName === 'register';
  // Only the providers this service is set up for: any other button would lead nowhere.
  const offered = new Set((await loadMeta()).providers ?? []);
  const providers = PROVIDERS.filter(([id]) => offered.has(id));
  const card = mountAuthPage(`
    <a class="auth-back" href="/">${icon('arrow-left', 15)}<span>${t('Back')}</span></a>
    <h2 class="auth-title">${t(mode.title)}</h2>
    <p class="auth-sub">${t(mode.subtitle)}</p>
    ${
      providers.length
        ? `<div class="auth-providers">
      ${providers.map(
        ([id, label, mark]) =>
          `<button type="button" class="btn-outline auth-provider" data-provider="${id}"><span class="auth-provider-mark" aria-hidden="true">${mark}</span>${t(label)}</button>`,
      ).join('')}
    </div>
    <div class="auth-divider"><span>${t(mode.divider)}</span></div>`
        : ''
    }
    <form class="auth-form">
      ${
        registering
          ? `<label class="auth-field"><span>${t('Name')}</span><input name="name" type="text" autocomplete="name" maxlength="80" placeholder="${t('Your name')}"></label>`
          : ''
      }
      <label class="auth-field"><span>${t('Email')}</span><input name="email" type="email" required autocomplete="email" placeholder="${t(EMAIL_PLACEHOLDER)}"></label>
      <label class="auth-field">
        <span class="auth-field-head"><span>${t('Password')}</span>${
          registering ? '' : `<a class="auth-forgot" href="/forgot">${t('Forgot password?')}</a>`
        }</span>
        <input name="password" type="password" required minlength="${MIN_PASSWORD}" autocomplete="${mode.autocomplete}">
      </label>
      <p class="auth-error" role="alert" hidden></p>
      <button type="submit" class="btn auth-submit">${t(mode.submit)}</button>
    </form>
    <p class="auth-other">${t(mode.other[0])} <a href="${mode.other[2]}">${t(mode.other[1])}</a></p>
  `);

  bindBackLink(card.querySelector('.auth-back'));
  card.querySelectorAll('[data-provider]').forEach((b) => b.addEventListener('click', () => startProvider(b.dataset.provider)));

  const form = card.querySelector('form');
  const line = form.querySelector('.auth-error');
  const submit = form.querySelector('.auth-submit');
  const password = form.elements.password;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!formReady(form, password)) return;
    const body = { email: form.elements.email.value.trim(), password: password.value, lang: currentLang() };
    if (registering) body.name = form.elements.name.value.trim();
    line.hidden = true;
    submit.disabled = true;
    try {
      const user = setSignedIn(await apiRequest(mode.endpoint, { method: 'POST', json: body }));
      toast(welcomeText(user));
      navigate(mode.after);
    } catch (err) {
      showFormError(line, err);
    } finally {
      submit.disabled = false;
    }
  });
  return card;
}

export function loginPage() {
  return signPage('login');
}

export function registerPage() {
  return signPage('register');
}
