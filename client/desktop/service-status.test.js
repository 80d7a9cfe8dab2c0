import { describe, expect, it } from 'vitest';
import { hostServiceStatus, serviceProblemText } from './service-status.js';
import { setLang } from '../frame/lang.js';

const hostAnswering = (answer) => ({ __SELVARO_INTERNALS__: { invoke: async (cmd) => (cmd === 'service.status' ? answer() : null) } });

describe('why the service cannot be reached', () => {
  it.each([
    ['a browser', {}, /make serve/, undefined],
    ['node missing', hostAnswering(() => ({ state: 'node-missing', detail: 'No such file or directory' })), /Node\.js .* not found/, undefined],
    ['port taken', hostAnswering(() => ({ state: 'port-taken', detail: '' })), /Another program is using port 3000/, undefined],
    ['service failed', hostAnswering(() => ({ state: 'exited', detail: 'Selvaro song service failed to start: SELVARO_RATE_LIMIT must be an integer' })),
      /stopped while starting/, 'Selvaro song service failed to start: SELVARO_RATE_LIMIT must be an integer'],
    ['a host that cannot tell', hostAnswering(() => { throw new Error('command not allowed'); }), /make serve/, undefined],
  ])('%s', async (_name, g, text, detail) => {
    setLang('en');
    const shown = serviceProblemText(await hostServiceStatus(g));
    expect(shown.text).toMatch(text);
    expect(shown.text).not.toMatch(/\.bat|double-click/);
    expect(shown.detail).toBe(detail);
  });

  it('speaks French too', () => {
    setLang('fr');
    expect(serviceProblemText({ state: 'port-taken' }).text).toMatch(/^Un autre programme utilise le port 3000/);
    setLang('en');
  });
});
