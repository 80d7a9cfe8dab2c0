// The welcome after creating an account: three short questions and a closing card. The
// answers stay on this machine, in the preferences; nothing goes to the service.
import { AppState } from '../frame/api.js';
import { byLang, translate } from '../frame/lang.js';
import { productName } from '../frame/version.js';
import { Prefs } from '../frame/stores.js';
import { escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { pinnedLanguageSwitch } from './auth-layout.js';
import './accounts.css';

const ONBOARDING_STEPS = [
  {
    title: 'Your worship piano workspace',
    subtitle: '{app} is purpose-built for piano and keyboard worshipers.',
    key: 'instrument',
    options: [['piano', 'Piano & keyboard', 'Verified piano chords, practical voicings and rehearsal tools', 'piano']],
  },
  {
    title: 'What is your skill level?',
    subtitle: "We'll personalise your experience based on this.",
    key: 'skill',
    options: [
      ['beginner', 'Beginner', 'Just getting started with worship piano chords', 'sprout'],
      ['intermediate', 'Intermediate', 'Comfortable with common progressions and inversions', 'piano'],
      ['advanced', 'Advanced', 'Confident with voicings, transitions and live worship', 'zap'],
    ],
  },
  {
    title: 'What is your goal?',
    subtitle: 'So we can point you at the right things first.',
    key: 'goal',
    options: [
      ['songs', 'Lead worship songs', 'Search the curated Christian worship catalog', 'music'],
      ['chords', 'Learn piano chords', 'Build confident voicings and transitions', 'layout-grid'],
      ['practice', 'Practice consistently', 'Slow down, loop and repeat before rehearsal', 'history'],
    ],
  },
];

// The options' French texts, by their English ones.
const OPTION_FRENCH = new Map([
  ['Piano & keyboard', 'Piano et clavier'],
  ['Verified piano chords, practical voicings and rehearsal tools', 'Accords de piano vérifiés, renversements pratiques et outils de répétition'],
  ['Beginner', 'Débutant'],
  ['Just getting started with worship piano chords', 'Vous découvrez les accords de piano de louange'],
  ['Intermediate', 'Intermédiaire'],
  ['Comfortable with common progressions and inversions', 'À l’aise avec les enchaînements et renversements courants'],
  ['Advanced', 'Avancé'],
  ['Confident with voicings, transitions and live worship', 'Sûr de vos voicings, transitions et de la louange en direct'],
  ['Lead worship songs', 'Conduire les chants de louange'],
  ['Search the curated Christian worship catalog', 'Chercher dans le catalogue de louange de votre église'],
  ['Learn piano chords', 'Apprendre les accords de piano'],
  ['Build confident voicings and transitions', 'Gagner en assurance sur les voicings et les transitions'],
  ['Practice consistently', 'Pratiquer régulièrement'],
  ['Slow down, loop and repeat before rehearsal', 'Ralentir, boucler et répéter avant la répétition'],
]);
const optionText = (english) => byLang(english, OPTION_FRENCH.get(english) ?? english);

const STOPS = ['Piano', 'Skill Level', 'Goals', 'Done'];
const DONE = ONBOARDING_STEPS.length;

function progressBar(step) {
  const parts = [];
  STOPS.forEach((label, i) => {
    if (i > 0) parts.push(`<span class="ob-line${i <= step ? ' done' : ''}"></span>`);
    const state = i < step ? 'done' : i === step ? 'current' : '';
    parts.push(`<div class="ob-stop${state ? ` ${state}` : ''}">
      <span class="ob-dot">${i < step ? icon('check', 14) : i + 1}</span>
      <span class="ob-label">${escapeHtml(translate(label))}</span>
    </div>`);
  });
  return `<div class="ob-progress">${parts.join('')}</div>`;
}

function questionCard(step, choices) {
  const s = ONBOARDING_STEPS[step];
  const rows = s.options
    .map(([value, label, description, ic]) => {
      const active = choices[s.key] === value;
      return `<button type="button" class="ob-option${active ? ' active' : ''}" data-value="${value}" aria-pressed="${active}">
        <span class="ob-option-icon">${icon(ic, 22)}</span>
        <span class="ob-option-text"><span class="ob-option-label">${escapeHtml(optionText(label))}</span><span class="ob-option-desc">${escapeHtml(optionText(description))}</span></span>
        ${active ? `<span class="ob-check">${icon('check-circle', 20)}</span>` : ''}
      </button>`;
    })
    .join('');
  return `<section class="ob-card">
    <h1 class="ob-title">${escapeHtml(translate(s.title))}</h1>
    <p class="ob-sub">${escapeHtml(translate(s.subtitle).replace('{app}', productName()))}</p>
    <div class="ob-options">${rows}</div>
    <div class="ob-nav">
      <button type="button" class="btn-outline ob-back" data-back${step === 0 ? ' style="visibility:hidden" aria-hidden="true" tabindex="-1"' : ''}>${icon('arrow-left', 16)}${escapeHtml(translate('Back'))}</button>
      <button type="button" class="btn ob-continue" data-continue>${escapeHtml(translate('Continue'))}${icon('arrow-right', 16)}</button>
    </div>
  </section>`;
}

function closingCard(choices) {
  const name = AppState.user?.name;
  const instrument = ONBOARDING_STEPS[0].options.find(([value]) => value === choices.instrument)?.[1] ?? choices.instrument;
  return `<section class="ob-card ob-done">
    <div class="ob-done-mark">${icon('check', 44)}</div>
    <h1 class="ob-title">${escapeHtml(byLang(`You're all set${name ? `, ${name}` : ''}!`, `Tout est prêt${name ? `, ${name}` : ''} !`))}</h1>
    <p class="ob-sub">${escapeHtml(byLang('Diagrams set to ', 'Diagrammes réglés sur : '))}<b>${escapeHtml(optionText(instrument))}</b>. ${escapeHtml(
      byLang('Your church’s song catalog is waiting.', 'Le catalogue de chants de votre église vous attend.'),
    )}</p>
    <a class="pill-cta ob-start" href="/">${icon('play', 18)}<span>${escapeHtml(byLang('Start playing', 'Commencer à jouer'))}</span></a>
  </section>`;
}

export function onboardingPage() {
  const root = document.getElementById('app');
  // Every opening starts over: nothing is kept between visits until the last step is reached.
  const state = { step: 0, choices: { instrument: 'piano', skill: 'intermediate', goal: 'songs' } };

  function draw() {
    const page = document.createElement('div');
    page.className = 'ob-page';
    page.innerHTML = progressBar(state.step) + (state.step < DONE ? questionCard(state.step, state.choices) : closingCard(state.choices));
    root.replaceChildren(page);
    pinnedLanguageSwitch(root);

    page.querySelectorAll('.ob-option').forEach((row) =>
      row.addEventListener('click', () => {
        state.choices[ONBOARDING_STEPS[state.step].key] = row.dataset.value;
        draw();
      }),
    );
    page.querySelector('[data-back]')?.addEventListener('click', () => {
      if (state.step === 0) return;
      state.step -= 1;
      draw();
    });
    page.querySelector('[data-continue]')?.addEventListener('click', () => {
      state.step += 1;
      if (state.step === DONE) Prefs.set({ ...state.choices });
      draw();
    });
  }

  draw();
  return root;
}
