// The version of this build, written in at build time; "Selvaro 8.0.0" on the pages that name it.
/* global __SELVARO_VERSION__ */
export const APP_VERSION = typeof __SELVARO_VERSION__ === 'string' ? __SELVARO_VERSION__ : '';

export const productName = () => (APP_VERSION ? `Selvaro ${APP_VERSION}` : 'Selvaro');
