// The piano chord reference: for one root, the six primary chords of its major key with a
// keyboard each, a way into the quiz, and every chord quality on that root. Keys, chords and notes
// are spelled as the root's major key prefers (flats for F, Bb, Eb, Ab, Db, Gb), letter names in
// both languages.
import { pageFrame, sectionHead } from '../frame/page-frame.js';
import { translate, byLang } from '../frame/lang.js';
import { escapeHtml } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { Chords } from '../theory/chords.js';
import { referenceKeyboard } from '../theory/diagrams.js';
import { PRIMARY_CHORDS, noteLine, referenceFlat, referenceRoot } from './reference.js';
import './learn.css';

// French pages write every note and chord with solfège roots (Sib, Mi, Rém7), as the rest of
// the application does.
const notes = (chord, flat) => noteLine(chord, flat, (n) => Chords.chordLabel(n));

function primaryCard(root, flat, [offset, quality, english, french]) {
  const chord = Chords.format(root + offset, quality, flat);
  return `<div class="pc4j-card">
    <div class="pc4j-name">${escapeHtml(Chords.chordLabel(chord))} <span class="pc4j-sub">${escapeHtml(byLang(english, french))}</span></div>
    <div class="pc4j-piano">${referenceKeyboard(chord)}</div>
    <div class="pc4j-notes">${escapeHtml(notes(chord, flat))}</div>
  </div>`;
}

function libraryCard(chord, flat) {
  return `<div class="card chordlib-card">
    <div class="chordlib-name">${escapeHtml(Chords.chordLabel(chord))}</div>
    <div class="chordlib-sub">${escapeHtml(notes(chord, flat))}</div>
    <div class="chordlib-piano">${referenceKeyboard(chord)}</div>
  </div>`;
}

export function chordsPage(piece) {
  const root = referenceRoot(piece);
  const flat = referenceFlat(root);
  const N = Chords.chordLabel(Chords.name(root, flat));
  const title = translate('Piano Chords');
  const container = pageFrame('chords', {
    topbar: { title, breadcrumb: { parent: translate('Library'), href: '/library', current: title } },
  });

  const chips = Array.from({ length: 12 }, (_, pc) => {
    const label = pc === root ? byLang('Key of ', 'Tonalité de ') + N : Chords.chordLabel(Chords.name(pc, referenceFlat(pc)));
    return `<a class="pchip${pc === root ? ' active' : ''}" href="/chords/${pc}">${escapeHtml(label)}</a>`;
  }).join('');

  const intro = byLang(
    `The primary chords in ${N} major — the family behind most worship songs. Every other ${N} shape is below; hit the quiz when they feel familiar.`,
    `Les accords principaux en ${N} majeur — la famille derrière la plupart des chants de louange. Toutes les autres formes de ${N} sont en dessous ; lancez le quiz quand elles vous semblent familières.`,
  );
  const cta = byLang(
    `These six cover the I–ii–iii–IV–V–vi of ${N} major. Ready to test them?`,
    `Ces six accords couvrent le I–ii–iii–IV–V–vi de ${N} majeur. Prêt à les tester ?`,
  );

  container.innerHTML = `<div class="learn-page chords-page">
    <header class="learn-head">
      <h1>${escapeHtml(title)}</h1>
      <p class="learn-sub">${escapeHtml(byLang('reference diagrams for every key', 'diagrammes de référence pour chaque tonalité'))}</p>
    </header>
    <nav class="pchip-row">${chips}</nav>
    <p class="pc4j-intro">${escapeHtml(intro)}</p>
    <div class="pc4j-grid">${PRIMARY_CHORDS.map((p) => primaryCard(root, flat, p)).join('')}</div>
    <div class="pc4j-cta">
      <span class="pc4j-cta-icon">${icon('zap', 18)}</span>
      <span class="pc4j-cta-text">${escapeHtml(cta)}</span>
      <a class="pill-cta" href="/quiz">${escapeHtml(byLang('Open Chord Quiz', 'Ouvrir le quiz d’accords'))}</a>
    </div>
    <div class="chordlib-head"></div>
    <div class="chordlib-grid">${Chords.QUALITY_LIST.map((q) => libraryCard(Chords.format(root, q, flat), flat)).join('')}</div>
  </div>`;

  container.querySelector('.chordlib-head').replaceWith(
    sectionHead(byLang(`All ${N} chords`, `Tous les accords de ${N}`), byLang('every quality for this root', 'toutes les qualités pour cette fondamentale')),
  );
  return container;
}
