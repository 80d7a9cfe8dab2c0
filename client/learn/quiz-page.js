// The chord quiz: ten questions drawn when the page opens, each a lit keyboard and four chord
// names. Nothing is stored; the quiz lives only as long as the page.
import { pageFrame } from '../frame/page-frame.js';
import { translate, byLang } from '../frame/lang.js';
import { escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { referenceKeyboard } from '../theory/diagrams.js';
import { Chords } from '../theory/chords.js';
import { QUESTION_COUNT, drawQuiz, finalMessage } from './reference.js';
import './learn.css';

export function quizPage() {
  const state = { idx: 0, score: 0, answered: false, qs: drawQuiz() };
  const container = pageFrame('quiz', {
    topbar: {
      title: translate('Chord Quiz'),
      breadcrumb: { parent: translate('Piano Chords'), href: '/chords', current: translate('Quiz') },
    },
  });

  container.innerHTML = `<div class="learn-page quiz-page">
    <header class="quiz-head">
      <div class="learn-head">
        <h1>${escapeHtml(translate('Chord Quiz'))}</h1>
        <p class="learn-sub">${escapeHtml(byLang('Identify the chord from its piano shape. 10 questions.', 'Identifiez l’accord d’après le piano. 10 questions.'))}</p>
      </div>
      <div class="quiz-stats">
        <div class="quiz-stat"><span class="quiz-stat-label">${escapeHtml(translate('Question'))}</span><span class="quiz-stat-value" data-qnum>1 / ${QUESTION_COUNT}</span></div>
        <div class="quiz-stat"><span class="quiz-stat-label">${escapeHtml(translate('Score'))}</span><span class="quiz-stat-value" data-score>0</span></div>
      </div>
    </header>
    <div class="quiz-progress"><div class="quiz-progress-fill"></div></div>
    <section class="quiz-card">
      <div class="quiz-ask">${escapeHtml(translate('WHICH CHORD IS THIS?'))}</div>
      <div class="quiz-keys"></div>
      <div class="quiz-options"></div>
      <div class="quiz-feedback" aria-live="polite"></div>
      <button type="button" class="btn quiz-next" disabled>${escapeHtml(translate('Next question'))}${icon('arrow-right', 16)}</button>
    </section>
  </div>`;

  const $ = (sel) => container.querySelector(sel);
  const card = $('.quiz-card');
  const qnum = $('[data-qnum]');
  const scoreEl = $('[data-score]');
  const fill = $('.quiz-progress-fill');
  const keys = $('.quiz-keys');
  const options = $('.quiz-options');
  const feedback = $('.quiz-feedback');
  const next = $('.quiz-next');

  function show() {
    const q = state.qs[state.idx];
    qnum.textContent = `${state.idx + 1} / ${QUESTION_COUNT}`;
    scoreEl.textContent = String(state.score);
    // The fill shows questions done, so it never reaches the last tenth while one is open.
    fill.style.width = `${(state.idx / QUESTION_COUNT) * 100}%`;
    keys.innerHTML = referenceKeyboard(q.correct);
    options.innerHTML = q.options
      .map((c) => `<button type="button" class="quiz-option" data-chord="${escapeHtml(c)}">${escapeHtml(Chords.chordLabel(c))}</button>`)
      .join('');
    feedback.textContent = '';
    feedback.className = 'quiz-feedback';
    next.disabled = true;
    state.answered = false;
  }

  function answer(button) {
    if (state.answered) return;
    state.answered = true;
    const { correct } = state.qs[state.idx];
    const picked = button.dataset.chord;
    for (const opt of options.querySelectorAll('.quiz-option')) {
      if (opt.dataset.chord === correct) opt.classList.add('correct');
      opt.disabled = true;
    }
    if (picked === correct) {
      state.score += 1;
      scoreEl.textContent = String(state.score);
      feedback.textContent = '✓ ' + translate('Correct!');
      feedback.className = 'quiz-feedback correct';
    } else {
      button.classList.add('wrong');
      feedback.textContent = '✗ ' + translate('It was') + ' ' + Chords.chordLabel(correct);
      feedback.className = 'quiz-feedback wrong';
    }
    next.disabled = false;
  }

  // The header figures and the progress bar stay as they were at the last question.
  function finish() {
    const [english, french] = finalMessage(state.score);
    card.classList.add('quiz-done');
    card.innerHTML = `<div class="quiz-ask">${escapeHtml(translate('QUIZ COMPLETE'))}</div>
      <div class="quiz-final-score">${state.score} / ${QUESTION_COUNT}</div>
      <p class="quiz-final-msg">${escapeHtml(byLang(english, french))}</p>
      <div class="quiz-final-actions">
        <button type="button" class="btn quiz-again">${icon('repeat', 16)}${escapeHtml(translate('Play again'))}</button>
        <a class="btn-outline" href="/chords">${icon('piano', 16)}${escapeHtml(translate('Chord Library'))}</a>
      </div>`;
    card.querySelector('.quiz-again').addEventListener('click', () => quizPage());
  }

  options.addEventListener('click', (e) => {
    const button = e.target.closest?.('.quiz-option');
    if (button && options.contains(button)) answer(button);
  });
  next.addEventListener('click', () => {
    if (!state.answered) return;
    state.idx += 1;
    if (state.idx < QUESTION_COUNT) show();
    else finish();
  });

  show();
  return container;
}
