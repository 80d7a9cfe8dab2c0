// Draws the interface's illustrations (client/public/media-v8) from the SVG scenes below,
// rendered by headless Chromium to PNG, then WebP by ImageMagick. Run it again after
// changing a scene: node scripts/draw-illustrations.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const OUT = path.join(ROOT, 'client/public/media-v8');
const W = 1200;
const H = 800;

// A keyboard of `octaves` octaves seen from the front: white keys, black keys on top,
// `lit` white-key indexes glowing in the accent colour.
function keyboard(x, y, width, height, { octaves = 3, lit = [], litBlack = [] } = {}) {
  const whites = octaves * 7;
  const kw = width / whites;
  let s = `<rect x="${x - 14}" y="${y - 26}" width="${width + 28}" height="${height + 40}" rx="10" fill="#14161f"/>`;
  for (let i = 0; i < whites; i++) {
    const on = lit.includes(i);
    s += `<rect x="${x + i * kw + 1}" y="${y}" width="${kw - 2}" height="${height}" rx="3" fill="${on ? 'url(#lit)' : '#f4f1ea'}"/>`;
  }
  const blackAfter = [0, 1, 3, 4, 5];
  for (let o = 0; o < octaves; o++) {
    for (const b of blackAfter) {
      const i = o * 7 + b;
      const on = litBlack.includes(i);
      s += `<rect x="${x + (i + 1) * kw - kw * 0.3}" y="${y}" width="${kw * 0.6}" height="${height * 0.62}" rx="2" fill="${on ? '#f59e0b' : '#1b1d26'}"/>`;
    }
  }
  return s;
}

function person(x, y, scale, { skin = '#c08a5b', shirt = '#3b82f6', arms = 'down' } = {}) {
  const s = scale;
  let g = `<g transform="translate(${x} ${y}) scale(${s})">`;
  g += `<path d="M-46 190 Q-50 80 0 70 Q50 80 46 190 Z" fill="${shirt}"/>`;
  g += `<circle cx="0" cy="30" r="34" fill="${skin}"/>`;
  g += `<path d="M-34 24 Q-30 -12 0 -8 Q32 -10 34 22 Q20 4 0 6 Q-18 4 -34 24Z" fill="#2a1d16"/>`;
  if (arms === 'up') {
    g += `<path d="M-40 92 L-78 -6" stroke="${shirt}" stroke-width="20" stroke-linecap="round"/>`;
    g += `<path d="M40 92 L78 -6" stroke="${shirt}" stroke-width="20" stroke-linecap="round"/>`;
    g += `<circle cx="-80" cy="-12" r="11" fill="${skin}"/><circle cx="80" cy="-12" r="11" fill="${skin}"/>`;
  } else if (arms === 'play') {
    g += `<path d="M-40 92 Q-60 140 -30 170" stroke="${shirt}" stroke-width="20" fill="none" stroke-linecap="round"/>`;
    g += `<path d="M40 92 Q60 140 30 170" stroke="${shirt}" stroke-width="20" fill="none" stroke-linecap="round"/>`;
  } else if (arms === 'point') {
    g += `<path d="M40 92 L110 70" stroke="${shirt}" stroke-width="20" stroke-linecap="round"/>`;
    g += `<circle cx="116" cy="68" r="11" fill="${skin}"/>`;
  }
  return g + '</g>';
}

const DEFS = `<defs>
  <linearGradient id="night" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0b0d12"/><stop offset="1" stop-color="#1a1530"/></linearGradient>
  <linearGradient id="room" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#1d2a3a"/><stop offset="1" stop-color="#0f1720"/></linearGradient>
  <linearGradient id="lit" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#fde68a"/><stop offset="1" stop-color="#f59e0b"/></linearGradient>
  <radialGradient id="glow" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#f59e0b" stop-opacity=".55"/><stop offset="1" stop-color="#f59e0b" stop-opacity="0"/></radialGradient>
  <radialGradient id="blueglow" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#7c9cff" stop-opacity=".5"/><stop offset="1" stop-color="#7c9cff" stop-opacity="0"/></radialGradient>
  <linearGradient id="beam" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#c4b5fd" stop-opacity=".55"/><stop offset="1" stop-color="#c4b5fd" stop-opacity="0"/></linearGradient>
</defs>`;

const scenes = {
  'piano-chord-hands': `
    <rect width="${W}" height="${H}" fill="url(#night)"/>
    <ellipse cx="600" cy="430" rx="520" ry="260" fill="url(#glow)"/>
    ${keyboard(90, 360, 1020, 330, { octaves: 3, lit: [7, 9, 11], litBlack: [] })}
    <g fill="#c08a5b">
      <path d="M470 250 Q520 200 600 220 Q660 236 650 300 L640 420 Q630 440 612 420 L606 330 L590 430 Q580 450 566 430 L566 330 L540 420 Q528 440 516 420 L526 320 Q470 330 470 250Z"/>
      <path d="M700 240 Q760 210 820 250 Q860 290 820 330 L800 420 Q790 440 776 420 L780 330 L752 410 Q740 430 728 410 L740 320 Q690 300 700 240Z" opacity=".92"/>
    </g>
    <g font-family="DejaVu Sans, sans-serif" font-weight="700" fill="#fde68a">
      <text x="600" y="130" font-size="64" text-anchor="middle">C · E · G</text>
    </g>`,
  'piano-teacher': `
    <rect width="${W}" height="${H}" fill="url(#room)"/>
    <rect x="0" y="560" width="${W}" height="240" fill="#0c1118"/>
    <rect x="760" y="90" width="320" height="220" rx="14" fill="#f4f1ea" opacity=".95"/>
    <g font-family="DejaVu Sans, sans-serif" font-weight="700" font-size="44" fill="#1b1d26">
      <text x="800" y="160">G</text><text x="900" y="160">D</text><text x="1000" y="160">Em</text>
      <text x="800" y="250">C</text><text x="900" y="250">G</text><text x="1000" y="250">D</text>
    </g>
    <ellipse cx="420" cy="520" rx="360" ry="170" fill="url(#blueglow)"/>
    ${person(300, 250, 1.15, { shirt: '#7c9cff', arms: 'play' })}
    ${person(600, 210, 1.25, { skin: '#e0b48a', shirt: '#f59e0b', arms: 'point' })}
    ${keyboard(90, 480, 700, 130, { octaves: 3, lit: [4, 6, 8] })}`,
  'worship-rehearsal-keyboardist': `
    <rect width="${W}" height="${H}" fill="url(#room)"/>
    <circle cx="220" cy="140" r="90" fill="url(#glow)"/><circle cx="980" cy="120" r="110" fill="url(#blueglow)"/>
    <rect x="0" y="600" width="${W}" height="200" fill="#0c1118"/>
    <path d="M880 300 L960 300 L940 600 L900 600Z" fill="#252a36"/><rect x="850" y="250" width="140" height="90" rx="6" fill="#f4f1ea"/>
    ${person(520, 200, 1.4, { shirt: '#10b981', arms: 'play' })}
    <path d="M330 560 L360 720 M770 560 L740 720" stroke="#3a3f4d" stroke-width="14"/>
    ${keyboard(300, 470, 600, 110, { octaves: 3, lit: [2, 4, 6] })}`,
  'worship-stage-keyboardist': `
    <rect width="${W}" height="${H}" fill="url(#night)"/>
    <path d="M200 0 L80 620 L420 620Z" fill="url(#beam)"/><path d="M600 0 L430 620 L770 620Z" fill="url(#beam)"/><path d="M1000 0 L780 620 L1120 620Z" fill="url(#beam)"/>
    <rect x="0" y="560" width="${W}" height="80" fill="#1f1b33"/>
    ${person(600, 280, 1.05, { shirt: '#a78bfa', arms: 'play' })}
    ${keyboard(430, 470, 340, 70, { octaves: 2, lit: [3, 5] })}
    <g fill="#07080c">
      ${Array.from({ length: 11 }, (_, i) => {
        const x = 60 + i * 108;
        const up = i % 3 === 1;
        return `<circle cx="${x}" cy="${690 - (i % 2) * 14}" r="34"/><rect x="${x - 48}" y="${716 - (i % 2) * 14}" width="96" height="120" rx="40"/>` +
          (up ? `<path d="M${x - 30} 700 L${x - 56} 600 M${x + 30} 700 L${x + 56} 600" stroke="#07080c" stroke-width="18" stroke-linecap="round"/>` : '');
      }).join('')}
    </g>`,
};

fs.mkdirSync(OUT, { recursive: true });
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  for (const [name, body] of Object.entries(scenes)) {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">${DEFS}${body}</svg>`;
    await page.setContent(`<html><body style="margin:0">${svg}</body></html>`);
    const png = path.join(OUT, `${name}.png`);
    await page.screenshot({ path: png, clip: { x: 0, y: 0, width: W, height: H } });
    execFileSync('convert', [png, '-quality', '82', path.join(OUT, `${name}.webp`)]);
    execFileSync('convert', [png, '-resize', '800x', '-strip', '-define', 'png:compression-level=9', png]);
    console.log(`drew ${name}`);
  }
} finally {
  await browser.close();
}
