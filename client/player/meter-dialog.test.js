import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLang } from '../frame/lang.js';
import { firstBars, meterDialog, shiftDownbeat } from './meter-dialog.js';

const $ = (sel) => document.querySelector(sel);
const chords = ['N.C.', 'C', 'C', 'C', 'G/B', 'G/B', 'Am', 'Am', 'F', 'F'];

beforeEach(() => {
  document.body.innerHTML = '<div id="toast-root"></div><div id="modal-root"></div>';
  setLang('en');
});
afterEach(() => vi.unstubAllGlobals());

describe('grouping the first bars', () => {
  it.each([
    ['3/4 from the first beat', '3/4', 0, [[false, ['N.C.', 'C', '·']], [false, ['·', 'G/B', '·']], [false, ['Am', '·', 'F']]]],
    ['3/4 from the second beat', '3/4', 1, [[true, ['N.C.']], [false, ['C', '·', '·']], [false, ['G/B', '·', 'Am']], [false, ['·', 'F', '·']]]],
    ['4/4 ending short', '4/4', 3, [[true, ['N.C.', 'C', '·']], [false, ['·', 'G/B', '·', 'Am']], [false, ['·', 'F', '·']]]],
  ])('%s', (_name, meter, downbeat, bars) => {
    expect(firstBars(chords, meter, downbeat).map((b) => [b.lead, b.beats])).toEqual(bars);
  });

  it.each([
    [0, -1, 3, 2],
    [2, 1, 3, 0],
    [5, 1, 6, 0],
    [1, -1, 4, 0],
  ])('downbeat %d moved by %d in a bar of %d is %d', (downbeat, step, bar, expected) => {
    expect(shiftDownbeat(downbeat, step, bar)).toBe(expected);
  });
});

describe('the dialog', () => {
  function serve(answer) {
    const sent = [];
    vi.stubGlobal('fetch', vi.fn(async (url, init) => {
      sent.push([init.method, url, JSON.parse(init.body)]);
      return new Response(JSON.stringify(answer(JSON.parse(init.body))), { status: answer.status ?? 200, headers: { 'content-type': 'application/json' } });
    }));
    return sent;
  }

  it('sends only what changed and updates the song; a shorter bar keeps the downbeat within it', async () => {
    const sent = serve((body) => ({ id: 's1', timeSignature: body.timeSignature ?? '4/4', downbeat: body.downbeat ?? 3 }));
    // Frozen, as the song page holds it.
    const song = Object.freeze({ id: 's1', chords, timeSignature: '4/4', downbeat: 3 });
    const saved = vi.fn();
    meterDialog(song, { onSaved: saved });
    expect($('[data-meter].active').textContent).toBe('4/4');
    expect($('[data-downbeat-text]').textContent).toBe('beat 4 of the recording');
    $('[data-meter="3/4"]').click();
    expect($('[data-downbeat-text]').textContent).toBe('beat 1 of the recording');
    $('[data-shift="-1"]').click();
    expect($('[data-downbeat-text]').textContent).toBe('beat 3 of the recording');
    expect([...document.querySelectorAll('.meter-bar')].map((b) => b.textContent)).toEqual(['N.C.C', '··G/B', '·Am·', 'F·']);
    $('[data-save]').click();
    await vi.waitFor(() => expect(saved).toHaveBeenCalled());
    expect(sent).toEqual([['PATCH', '/api/songs/s1', { timeSignature: '3/4', downbeat: 2 }]]);
    expect(saved).toHaveBeenCalledWith({ id: 's1', timeSignature: '3/4', downbeat: 2 });
    expect($('.modal')).toBeNull();
  });

  it('shows the service\'s refusal and stays open, in French too', async () => {
    setLang('fr');
    const answer = () => ({ error: 'Le premier temps doit être dans la première mesure.' });
    answer.status = 400;
    serve(answer);
    meterDialog({ id: 's1', chords, timeSig: '6/8', downbeat: 0 });
    expect($('.modal-title').textContent).toBe('Mesure et premier temps fort');
    $('[data-shift="1"]').click();
    $('[data-save]').click();
    await vi.waitFor(() => expect($('.form-err').textContent).toBe('Le premier temps doit être dans la première mesure.'));
    expect($('[data-save]').disabled).toBe(false);
  });
});
