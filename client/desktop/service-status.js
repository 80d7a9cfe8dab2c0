// Why the song service cannot be reached, in words for the player. Inside the desktop window
// the host knows what happened when it tried to start the local service; in a browser the
// service is started by hand.
import { byLang } from '../frame/lang.js';
import { isDesktopHost } from './host.js';

// The host's answer {state, detail}, or null outside the host or when it cannot tell.
export async function hostServiceStatus(g = globalThis) {
  if (!isDesktopHost(g)) return null;
  try {
    const answer = await g.__SELVARO_INTERNALS__?.invoke?.('service.status', {});
    return answer && typeof answer.state === 'string' ? answer : null;
  } catch {
    return null;
  }
}

// {text, detail}: what to tell the player. `detail` is the service's last message when it has
// one worth showing (it is the service's own wording, shown as it is).
export function serviceProblemText(status) {
  const again = byLang('then start Selvaro again.', 'puis relancez Selvaro.');
  switch (status?.state) {
    case 'node-missing':
      return {
        text: byLang(
          `Selvaro needs Node.js to run its song service, and it was not found on this computer. Install Node.js 20 or later, ${again}`,
          `Selvaro a besoin de Node.js pour son service de chansons, introuvable sur cet ordinateur. Installez Node.js 20 ou plus récent, ${again}`,
        ),
      };
    case 'port-taken':
      return {
        text: byLang(
          `Another program is using port 3000, which the song service needs. Close that program, ${again}`,
          `Un autre programme utilise le port 3000, dont le service de chansons a besoin. Fermez ce programme, ${again}`,
        ),
      };
    case 'exited':
      return {
        text: byLang('The song service stopped while starting. Its last message:', 'Le service de chansons s’est arrêté au démarrage. Son dernier message :'),
        detail: status.detail || byLang('(none)', '(aucun)'),
      };
    case 'stopped':
      return {
        text: byLang('The song service has stopped. Start Selvaro again to restart it.', 'Le service de chansons s’est arrêté. Relancez Selvaro pour le redémarrer.'),
        detail: status.detail || undefined,
      };
    case 'not-answering':
      return {
        text: byLang(
          'The song service was started but has not answered yet. Wait a moment, then reload this page.',
          'Le service de chansons a été lancé mais ne répond pas encore. Patientez un instant, puis rechargez cette page.',
        ),
        detail: status.detail || undefined,
      };
    case 'no-service':
      return {
        text: byLang(
          'This copy of Selvaro has no song service beside it. Start one with “make serve” in the project folder, then reload this page.',
          'Cette copie de Selvaro n’a pas de service de chansons à côté d’elle. Lancez-en un avec « make serve » dans le dossier du projet, puis rechargez cette page.',
        ),
      };
    case 'running':
    case 'started':
      return {
        text: byLang(
          'The song service is running, but this window could not reach it. Reload this page.',
          'Le service de chansons tourne, mais cette fenêtre n’a pas pu le joindre. Rechargez cette page.',
        ),
      };
    default:
      return {
        text: byLang(
          'Start the song service with “make serve” in the project folder, then reload this page.',
          'Lancez le service de chansons avec « make serve » dans le dossier du projet, puis rechargez cette page.',
        ),
      };
  }
}
