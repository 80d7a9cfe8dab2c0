// Errors that carry the status and JSON body the caller should see.
export class HttpError extends Error {
  constructor(statusCode, message, extra = undefined) {
    super(message);
    this.statusCode = statusCode;
    this.extra = extra;
  }
}

export const badRequest = (msg) => new HttpError(400, msg);
export const unauthorized = (msg = 'Please sign in first.') => new HttpError(401, msg);
export const forbidden = (msg = 'Only an administrator can do that.') => new HttpError(403, msg);
export const notFound = (msg = 'Not found.') => new HttpError(404, msg);
export const conflict = (msg) => new HttpError(409, msg);
export const tooMany = (msg = 'Too many attempts — please wait a minute and try again.') => new HttpError(429, msg);

// The shape shared by every error answer, for response schemas.
export const errorSchema = {
  type: 'object',
  properties: { error: { type: 'string' }, banned: { type: 'boolean' }, hint: { type: 'string' } },
  required: ['error'],
};
