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
