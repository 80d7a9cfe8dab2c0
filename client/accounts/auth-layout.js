// The frame of the pages that start or resume a session: a brand pane on the left, the page's
// card on the right, and the language switch pinned to the window's top right corner.
import { languageSwitch, translate } from '../frame/lang.js';
import { escapeHtml, fromHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import './accounts.css';

const FEATURES = [
  ['zap', 'Chords that follow every song as it plays'],
  ['sliders-horizontal', 'Adjust speed, key, and capo freely'],
  ['library', 'Build your personal song library'],
  ['flame', 'Track streaks and practice time'],
];

function appRoot() {
  return document.getElementById('app');
}

export function authLayout(innerHtml) {
  const t = (text) => escapeHtml(translate(text));
  return fromHtml(`<div class="auth-layout">
    <aside class="auth-brand">
      <a class="logo auth-logo" href="/"><span class="logo-mark">${icon('music-2', 18)}</span><span class="logo-name">Selvaro</span></a>
      <div class="auth-brand-body">
        <h1 class="auth-brand-title">${t('Learn any song. Any time.')}</h1>
        <p class="auth-brand-text">${t('Timed piano chords for the worship songs your church keeps. Practice at your own pace, in your own key.')}</p>
        <ul class="auth-features">
          ${FEATURES.map(([ic, text]) => `<li><span class="auth-feature-icon">${icon(ic, 18)}</span><span>${t(text)}</span></li>`).join('')}
        </ul>
      </div>
    </aside>
    <main class="auth-main"><div class="auth-card">${innerHtml}</div></main>
  </div>`);
}

// The switch pinned to the window's corner. It lives inside the app root, so whichever page
// is drawn next clears it away with everything else; stale ones are swept first, so there is
// never more than one.
export function pinnedLanguageSwitch(root = appRoot()) {
  document.querySelectorAll('.pinned-lang').forEach((el) => el.remove());
  const holder = document.createElement('div');
  holder.className = 'pinned-lang';
  holder.appendChild(languageSwitch());
  root.appendChild(holder);
  return holder;
}

// Draws an auth page into the cleared app root and returns its card.
export function mountAuthPage(innerHtml, { withSwitch = true } = {}) {
  const root = appRoot();
  const layout = authLayout(innerHtml);
  root.replaceChildren(layout);
  if (withSwitch) pinnedLanguageSwitch(root);
  return layout.querySelector('.auth-card');
}

// "← Back to sign in" is drawn with the arrow icon in place of the sign.
function linkLabel(label) {
  const text = String(label ?? '');
  const m = /^←\s*/.exec(text);
  return m ? `${icon('arrow-left', 15)}<span>${escapeHtml(text.slice(m[0].length))}</span>` : `<span>${escapeHtml(text)}</span>`;
}

// A confirmation page: `{ title, subtitle, icon, hint, button: { text, action }, links }`,
// each link `{ label, path }` or `{ label, action }`.
export function authStatePage(description) {
  const d = description ?? {};
  const links = Array.isArray(d.links) ? d.links : [];
  const card = mountAuthPage(
    `<div class="auth-state">
      <div class="auth-state-icon">${icon(d.icon ?? 'check-circle', 28)}</div>
      <h2 class="auth-title">${escapeHtml(d.title)}</h2>
      <p class="auth-sub">${escapeHtml(d.subtitle)}</p>
      ${d.hint ? `<p class="auth-state-hint">${escapeHtml(d.hint)}</p>` : ''}
      <button type="button" class="btn auth-submit" data-state-action>${escapeHtml(d.button?.text)}</button>
      ${
        links.length
          ? `<div class="auth-state-links">${links
              .map((l, i) =>
                l.path != null
                  ? `<a class="auth-link" href="${escapeHtml(l.path)}">${linkLabel(l.label)}</a>`
                  : `<button type="button" class="auth-link" data-link="${i}">${linkLabel(l.label)}</button>`,
              )
              .join('')}</div>`
          : ''
      }
    </div>`,
    { withSwitch: false },
  );
  card.querySelector('[data-state-action]').addEventListener('click', () => d.button?.action?.());
  card.querySelectorAll('button[data-link]').forEach((b) => {
    b.addEventListener('click', () => links[Number(b.dataset.link)]?.action?.());
  });
  return card;
}

// The "Back" link: back through the history when there is some, home otherwise (a window
// opened straight on this page has nothing to go back to).
export function bindBackLink(link) {
  link.addEventListener('click', (e) => {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    if (history.length > 1) {
      e.preventDefault();
      // The document's link handler would otherwise also send us home.
      e.stopPropagation();
      history.back();
    }
  });
}

// The example address shown in e-mail fields.
export const EMAIL_PLACEHOLDER = 'you@example.com';
