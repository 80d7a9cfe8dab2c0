// Who may call what: the signed-in member, administrators, suspended accounts.
import { forbidden, HttpError, unauthorized } from './errors.js';

export function isAdminUser(user, config) {
  if (user.role === 'admin') return true;
  // An address in the admin setting only grants the role once its owner proved it is
  // theirs; otherwise anyone could register that address first and take the role.
  return user.verified === 1 && config.adminEmails.has(user.email.toLowerCase());
}

export function requireUser(request) {
  if (!request.user) throw unauthorized();
  return request.user;
}

export function requireAdmin(request) {
  const user = requireUser(request);
  if (!request.isAdmin) throw forbidden();
  return user;
}

export const bannedError = () => new HttpError(403, 'This account has been suspended.', { banned: true });

export const LAST_ADMIN_MESSAGE = 'You are the only administrator: make another member an administrator first.';

// Who may call a route is declared with it (`config: MEMBERS` or `config: ADMINS`; everything
// under /api/admin/ is for administrators whatever it declares) and checked as soon as the
// session is known, before the body is read or checked: a caller without the right learns
// only that, never what the call expects.
export const MEMBERS = Object.freeze({ access: 'member' });
export const ADMINS = Object.freeze({ access: 'admin' });

export function checkAccess(request) {
  // A browser's preflight carries no session by design; the call it announces is checked.
  if (request.method === 'OPTIONS') return;
  const access = request.url.startsWith('/api/admin/') ? 'admin' : request.routeOptions?.config?.access;
  if (access === 'admin') requireAdmin(request);
  else if (access === 'member') requireUser(request);
}
