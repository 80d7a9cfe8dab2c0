// The administrators' correction of a song's meter and first downbeat, from the song page's menu:
// beats to the bar, and which beat of the recording starts the first bar (moved a beat at a time,
// with the first bars' chords shown as they will be grouped). Stored with the song; the grid,
// bars, print sheet and MIDI file read it from there.
import { apiRequest } from '../frame/api.js';
import { byLang, currentLang } from '../frame/lang.js';
import { escapeHtml, openModal, toast } from '../frame/ui.js';
import { Chords } from '../theory/chords.js';
import { NO_CHORD } from '../../engine/js/chords.js';
import './meter-dialog.css';

// The meters the analysis finds; a song stored with another keeps its own beside them.
export const METERS = [
  ['3/4', '3/4'],
  ['4/4', '4/4'],
  ['6/8', '6/8'],
];
const BARS_SHOWN = 3;

export const beatsPerBar = (meter) => Number(/^(\d+)\//.exec(String(meter))?.[1]) || 4;
const meterOf = (song) => String(song.timeSignature ?? song.timeSig ?? '4/4');

// The first downbeat moved by `step` beats, kept within one bar.
export function shiftDownbeat(downbeat, step, bar) {
  return (((Number(downbeat) || 0) + step) % bar + bar) % bar;
}

// The first bars as they will be grouped: a lead-in of the beats before the first downbeat, then
// whole bars, each a list of chord names (a repeat shown as "·").
export function firstBars(chords, meter, downbeat, count = BARS_SHOWN) {
  const bar = beatsPerBar(meter);
  const start = Math.min(downbeat, bar - 1);
  const name = (i) => {
    const c = chords[i];
    if (c == null) return '';
    if (i > 0 && chords[i - 1] === c) return '·';
    return c === NO_CHORD ? NO_CHORD : Chords.chordLabel(c, currentLang());
  };
  const bars = [];
  if (start > 0) bars.push({ lead: true, beats: Array.from({ length: start }, (_, i) => name(i)) });
  for (let k = 0; k < count; k++) {
    const from = start + k * bar;
    if (from >= chords.length) break;
    bars.push({ lead: false, beats: Array.from({ length: Math.min(bar, chords.length - from) }, (_, i) => name(from + i)) });
  }
  return bars;
}

function barsHtml(song, meter, downbeat) {
  return firstBars(song.chords ?? [], meter, downbeat)
    .map(
      (b) => `<span class="meter-bar${b.lead ? ' lead' : ''}">${b.beats.map((c) => `<span class="meter-beat">${escapeHtml(c)}</span>`).join('')}</span>`,
    )
    .join('');
}

export function meterDialog(song, { onSaved } = {}) {
  const t = (en, fr) => escapeHtml(byLang(en, fr));
  let meter = meterOf(song);
  let downbeat = Math.min(Number(song.downbeat) || 0, beatsPerBar(meter) - 1);
  const meters = METERS.some(([m]) => m === meter) ? METERS : [[meter, meter], ...METERS];
  const modal = openModal(`<div class="meter-dialog">
    <h3 class="modal-title">${t('Meter and first downbeat', 'Mesure et premier temps fort')}</h3>
    <p class="modal-text">${t('Beats per bar', 'Temps par mesure')}</p>
    <div class="meter-chips" role="group" aria-label="${t('Beats per bar', 'Temps par mesure')}">${meters
      .map(([value, label]) => `<button type="button" class="chip" data-meter="${escapeHtml(value)}">${escapeHtml(label)}</button>`)
      .join('')}</div>
    <p class="modal-text">${t('First downbeat', 'Premier temps fort')}: <b data-downbeat-text></b></p>
    <div class="meter-shift">
      <button type="button" class="btn-outline" data-shift="-1">${t('One beat earlier', 'Un temps plus tôt')}</button>
      <button type="button" class="btn-outline" data-shift="1">${t('One beat later', 'Un temps plus tard')}</button>
    </div>
    <div class="meter-bars" aria-live="polite"></div>
    <p class="form-err" role="alert"></p>
    <div class="modal-foot">
      <button type="button" class="btn-outline" data-close>${t('Cancel', 'Annuler')}</button>
      <button type="button" class="btn" data-save>${t('Save', 'Enregistrer')}</button>
    </div></div>`);
  const error = modal.querySelector('.form-err');
  const save = modal.querySelector('[data-save]');
  const show = () => {
    modal.querySelectorAll('[data-meter]').forEach((chip) => {
      const on = chip.dataset.meter === meter;
      chip.classList.toggle('active', on);
      chip.setAttribute('aria-pressed', String(on));
    });
    modal.querySelector('[data-downbeat-text]').textContent = byLang(`beat ${downbeat + 1} of the recording`, `temps ${downbeat + 1} de l’enregistrement`);
    modal.querySelector('.meter-bars').innerHTML = barsHtml(song, meter, downbeat);
  };
  modal.querySelectorAll('[data-meter]').forEach((chip) =>
    chip.addEventListener('click', () => {
      meter = chip.dataset.meter;
      downbeat %= beatsPerBar(meter);
      show();
    }),
  );
  modal.querySelectorAll('[data-shift]').forEach((button) =>
    button.addEventListener('click', () => {
      downbeat = shiftDownbeat(downbeat, Number(button.dataset.shift), beatsPerBar(meter));
      show();
    }),
  );
  save.addEventListener('click', async () => {
    if (save.disabled) return;
    const changes = {};
    if (meter !== meterOf(song)) changes.timeSignature = meter;
    if (downbeat !== (Number(song.downbeat) || 0)) changes.downbeat = downbeat;
    if (!Object.keys(changes).length) {
      modal.remove();
      return;
    }
    save.disabled = true;
    error.textContent = '';
    try {
      // The page's song record is frozen: the page is drawn again from the service's answer.
      const updated = await apiRequest(`/api/songs/${encodeURIComponent(song.id)}`, { method: 'PATCH', json: changes });
      modal.remove();
      toast(byLang('Meter saved', 'Mesure enregistrée'));
      onSaved?.(updated);
    } catch (err) {
      error.textContent = err?.message ?? String(err);
      save.disabled = false;
    }
  });
  show();
  return modal;
}
