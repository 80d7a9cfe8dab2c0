// A forgotten password: asking for a reset link, then choosing a new password from it.
import { apiRequest } from '../frame/api.js';
import { byLang, translate } from '../frame/lang.js';
import { escapeHtml, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { EMAIL_PLACEHOLDER, authStatePage, mountAuthPage } from './auth-layout.js';
import { MIN_PASSWORD, formReady, showFormError } from './sign-in.js';
import { navigate } from '../frame/navigation.js';

// The answer is never looked at: whether the address has an account must not show here.
function askForLink(email) {
  return apiRequest('/api/auth/forgot', { method: 'POST', json: { email } }).catch(() => null);
}

function linkSentPage(email) {
  return authStatePage({
    title: byLang('Check your email', 'Vérifiez votre e-mail'),
    subtitle: byLang('We sent a reset link to ', 'Nous avons envoyé un lien à ') + email,
    icon: 'mail',
    hint: byLang(
      'If an account exists for that email, you’ll receive a password reset link shortly. Check your spam folder if it doesn’t arrive.',
      'Si un compte existe pour cet e-mail, vous recevrez un lien de réinitialisation sous peu. Vérifiez vos spams s’il n’arrive pas.',
    ),
    button: { text: byLang('Open Email App', 'Ouvrir ma messagerie'), action: () => location.assign('mailto:') },
    links: [
      { label: byLang('← Back to sign in', '← Retour à la connexion'), path: '/login' },
      {
        label: byLang('Resend email', 'Renvoyer l’e-mail'),
        action: async () => {
          await askForLink(email);
          toast(byLang('Email resent', 'E-mail renvoyé'));
        },
      },
    ],
  });
}

function backToSignIn(arrow) {
  return `<a class="auth-back auth-back-foot" href="/login">${arrow ? icon('arrow-left', 15) : ''}<span>${escapeHtml(translate('Back to sign in'))}</span></a>`;
}

export function forgotPage() {
  const t = (text) => escapeHtml(translate(text));
  const card = mountAuthPage(`
    <h2 class="auth-title">${t('Reset password')}</h2>
    <p class="auth-sub">${escapeHtml(byLang('Enter your email — we will send you a reset link.', 'Entrez votre e-mail — nous vous enverrons un lien de réinitialisation.'))}</p>
    <form class="auth-form">
      <label class="auth-field"><span>${t('Email')}</span><input name="email" type="email" required autocomplete="email" placeholder="${t(EMAIL_PLACEHOLDER)}"></label>
      <button type="submit" class="btn auth-submit">${t('Send reset link')}</button>
    </form>
    ${backToSignIn(true)}
  `);
  const form = card.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!form.reportValidity()) return;
    const email = form.elements.email.value.trim();
    form.querySelector('.auth-submit').disabled = true;
    await askForLink(email);
    linkSentPage(email);
  });
  return card;
}

export function resetPage(query) {
  const token = query?.get?.('token') ?? '';
  const t = (text) => escapeHtml(translate(text));
  const card = mountAuthPage(`
    <h2 class="auth-title">${t('New password')}</h2>
    <p class="auth-sub">${t('Choose a strong password for your account.')}</p>
    <form class="auth-form">
      <label class="auth-field"><span>${t('New password')}</span><input name="password" type="password" required minlength="${MIN_PASSWORD}" autocomplete="new-password"></label>
      <p class="auth-error" role="alert" hidden></p>
      <button type="submit" class="btn auth-submit">${t('Reset password')}</button>
    </form>
    ${backToSignIn(false)}
  `);
  const form = card.querySelector('form');
  const line = form.querySelector('.auth-error');
  const submit = form.querySelector('.auth-submit');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!formReady(form, form.elements.password)) return;
    line.hidden = true;
    submit.disabled = true;
    try {
      await apiRequest('/api/auth/reset', { method: 'POST', json: { token, password: form.elements.password.value } });
    } catch (err) {
      showFormError(line, err);
      submit.disabled = false;
      return;
    }
    authStatePage({
      title: byLang('Password updated', 'Mot de passe mis à jour'),
      subtitle: byLang('Your password has been changed successfully', 'Votre mot de passe a été changé avec succès'),
      icon: 'check-circle',
      hint: byLang(
        'You can now sign in with your new password. For your security, all other sessions have been logged out.',
        'Vous pouvez maintenant vous connecter avec votre nouveau mot de passe.',
      ),
      button: { text: byLang('Sign In Now', 'Se connecter'), action: () => navigate('/login') },
      links: [],
    });
  });
  return card;
}
