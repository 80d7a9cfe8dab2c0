// The interface's outline icons, drawn for Selvaro on a 24 × 24 grid. Each is the inner
// markup of an <svg>; icon() supplies the stroke so every line is 2 px on screen at any size.

const note = (x, y) => `<circle cx="${x}" cy="${y}" r="2.6"/>`;

export const ICONS = {
  home: '<path d="M3.5 11 12 4l8.5 7"/><path d="M5.5 9.5V20h13V9.5"/><path d="M10 20v-5.5h4V20"/>',
  music: `<path d="M9 17.5V5.5l11-2v12"/>${note(6.4, 17.6)}${note(17.4, 15.6)}`,
  'music-2': `<path d="M12 17V3.5c2.5 1.6 5 2.2 7 2.4"/>${note(8.8, 17.2)}`,
  'music-4': `<path d="M9 17.5V6l11-2.5v12"/><path d="M9 10l11-2.5"/>${note(6.4, 17.6)}${note(17.4, 15.6)}`,
  'list-music': `<path d="M3.5 6h11M3.5 11h11M3.5 16h6"/><path d="M17.5 17V7.5l3.5-1"/>${note(15.2, 17.2)}`,
  history: '<path d="M3.6 12a8.4 8.4 0 1 0 2.5-6"/><path d="M3.4 3.8v4.5h4.5"/><path d="M12 7.5V12l3.2 2"/>',
  heart: '<path d="M12 20s-7.8-4.6-8.6-10A4.5 4.5 0 0 1 12 7.2 4.5 4.5 0 0 1 20.6 10C19.8 15.4 12 20 12 20z"/>',
  'heart-fill':
    '<path fill="currentColor" d="M12 20s-7.8-4.6-8.6-10A4.5 4.5 0 0 1 12 7.2 4.5 4.5 0 0 1 20.6 10C19.8 15.4 12 20 12 20z"/>',
  settings:
    '<circle cx="12" cy="12" r="3"/><path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"/>',
  'settings-2':
    '<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2.2"/><circle cx="9" cy="17" r="2.2"/>',
  search: '<circle cx="10.5" cy="10.5" r="6.5"/><path d="m15.5 15.5 5 5"/>',
  plus: '<path d="M12 4.5v15M4.5 12h15"/>',
  bell: '<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.6 1.5H4.4z"/><path d="M10 20.6a2.2 2.2 0 0 0 4 0"/>',
  play: '<path d="M7 4.6v14.8L19.4 12z"/>',
  pause: '<rect x="6" y="4.5" width="4" height="15" rx="1"/><rect x="14" y="4.5" width="4" height="15" rx="1"/>',
  'skip-back': '<path d="M18.5 5v14L8 12z"/><path d="M5.5 5v14"/>',
  'skip-forward': '<path d="M5.5 5v14L16 12z"/><path d="M18.5 5v14"/>',
  repeat: '<path d="M4 11V9.5A3 3 0 0 1 7 6.5h13"/><path d="m16.5 3 3.5 3.5-3.5 3.5"/><path d="M20 13v1.5a3 3 0 0 1-3 3H4"/><path d="M7.5 21 4 17.5 7.5 14"/>',
  shuffle:
    '<path d="M3.5 6.5h3.2c4.6 0 6 11 10.6 11h3.2"/><path d="M3.5 17.5h3.2c1.8 0 3-1.6 4-3.6M13.3 10.1c1-2 2.2-3.6 4-3.6h3.2"/><path d="m18 4 2.5 2.5L18 9M18 15l2.5 2.5L18 20"/>',
  'volume-2':
    '<path d="M4 9.5v5h3.5L12 18.5v-13L7.5 9.5z"/><path d="M15.5 9a4.2 4.2 0 0 1 0 6M18.3 6.3a8 8 0 0 1 0 11.4"/>',
  'volume-x': '<path d="M4 9.5v5h3.5L12 18.5v-13L7.5 9.5z"/><path d="m16 9.5 5 5M21 9.5l-5 5"/>',
  'layout-grid':
    '<rect x="4" y="4" width="6.5" height="6.5" rx="1.4"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.4"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.4"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.4"/>',
  list: '<path d="M9 6h11M9 12h11M9 18h11"/><path d="M4.5 6h.01M4.5 12h.01M4.5 18h.01"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  'chevron-left': '<path d="m14.5 6-6 6 6 6"/>',
  'chevron-right': '<path d="m9.5 6 6 6-6 6"/>',
  'chevron-down': '<path d="m6 9.5 6 6 6-6"/>',
  x: '<path d="M6 6l12 12M18 6 6 18"/>',
  upload: '<path d="M12 15.5V4.5M7.5 9 12 4.5 16.5 9"/><path d="M4.5 15v3.5a1.5 1.5 0 0 0 1.5 1.5h12a1.5 1.5 0 0 0 1.5-1.5V15"/>',
  download: '<path d="M12 4.5v11M7.5 11l4.5 4.5 4.5-4.5"/><path d="M4.5 15v3.5a1.5 1.5 0 0 0 1.5 1.5h12a1.5 1.5 0 0 0 1.5-1.5V15"/>',
  'more-horizontal': '<path d="M5.5 12h.01M12 12h.01M18.5 12h.01"/>',
  flame: '<path d="M12 21a6.5 6.5 0 0 1-6.5-6.5c0-3.7 3.2-5.4 3.7-9.5 2.4 1.4 3.6 3.3 3.8 5.4 1-.6 1.6-1.7 1.8-2.9 2 1.5 3.7 4 3.7 7A6.5 6.5 0 0 1 12 21z"/><path d="M12 21a2.6 2.6 0 0 1-2.6-2.6c0-1.6 1.5-2.4 2.6-4 1.1 1.6 2.6 2.4 2.6 4A2.6 2.6 0 0 1 12 21z"/>',
  guitar:
    '<path d="M13.4 10.6 20 4"/><path d="m18 3.5 2.5 2.5"/><path d="M10.2 8.6c-1.3-.3-2.7.1-3.6 1a2.5 2.5 0 0 0-.6 2.4c-1.5-.1-2.7.4-3 1.6-.6 2.2 1.4 5.1 3.5 5.9 1.9.7 3.7.2 4.3-1.6.3-.8.2-1.6-.1-2.4a2.5 2.5 0 0 0 2.3-.7c.9-.9 1.3-2.2 1-3.5"/><circle cx="8.8" cy="15.2" r="1.4"/>',
  zap: '<path d="M13.5 3 5 13.5h6.5L10.5 21 19 10.5h-6.5z"/>',
  'share-2':
    '<circle cx="17.5" cy="5.5" r="2.5"/><circle cx="6.5" cy="12" r="2.5"/><circle cx="17.5" cy="18.5" r="2.5"/><path d="m8.7 10.7 6.6-3.9M8.7 13.3l6.6 3.9"/>',
  pencil: '<path d="M15.5 4.5 19.5 8.5 8.5 19.5H4.5v-4z"/><path d="m13 7 4 4"/>',
  mail: '<rect x="3.5" y="5.5" width="17" height="13" rx="2"/><path d="m4 7 8 6 8-6"/>',
  lock: '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/><path d="M12 14.5v2"/>',
  'eye-off':
    '<path d="M9.9 5.2A9.7 9.7 0 0 1 12 5c5.6 0 9 7 9 7a16 16 0 0 1-2.4 3.3M6.4 6.4C4.2 8 3 12 3 12s3.4 7 9 7a8.6 8.6 0 0 0 4.6-1.3"/><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/><path d="m4 4 16 16"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  'check-circle': '<circle cx="12" cy="12" r="8.5"/><path d="m8.2 12.2 2.6 2.6 5-5.3"/>',
  link: '<path d="M10.5 13.5a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1.3 1.3"/><path d="M13.5 10.5a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1.3-1.3"/>',
  youtube:
    '<rect x="2.5" y="5.5" width="19" height="13" rx="4"/><path d="M10 9.2v5.6l4.8-2.8z"/>',
  expand: '<path d="M14.5 4h5.5v5.5M9.5 20H4v-5.5M20 4l-6.5 6.5M4 20l6.5-6.5"/>',
  minimize: '<path d="M8.5 4v4.5H4M15.5 20v-4.5H20M20 8.5h-4.5V4M4 15.5h4.5V20"/>',
  'sliders-horizontal':
    '<path d="M4 6h8M16 6h4M4 12h3M11 12h9M4 18h11M19 18h1"/><path d="M14 4v4M9 10v4M17 16v4"/>',
  library: '<path d="M5 4v16M9.5 4v16"/><path d="m14 4.6 4.6 14.8"/>',
  chrome:
    '<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="3.2"/><path d="M12 8.8h8M9.2 13.6 5.2 6.6M14.8 13.6l-4 6.9"/>',
  facebook: '<path d="M15.5 3.5h-2.5a4 4 0 0 0-4 4v3H6.5v3.5H9v6.5h3.5V14h2.8l.7-3.5h-3.5V8a1 1 0 0 1 1-1h2z"/>',
  sprout: '<path d="M12 20.5V11"/><path d="M12 11c0-3.6-2.6-6-7-6 0 4 2.6 6 7 6z"/><path d="M12 13.5c0-3.4 2.4-5.6 6.5-5.6 0 3.7-2.4 5.6-6.5 5.6z"/><path d="M8 20.5h8"/>',
  printer:
    '<path d="M7 9V3.5h10V9"/><rect x="3.5" y="9" width="17" height="8" rx="2"/><path d="M7 14h10v6.5H7z"/>',
  trash: '<path d="M4 6.5h16M9.5 6.5V4h5v2.5"/><path d="M6 6.5l1 13.5h10l1-13.5"/><path d="M10 10.5v6M14 10.5v6"/>',
  piano:
    '<rect x="3" y="4.5" width="18" height="15" rx="2"/><path d="M9 4.5v9M15 4.5v9M12 13.5v6"/>',
  metronome: '<path d="M9 3.5h6l4 17H5z"/><path d="M12 16.5 17.5 6.5"/><path d="M7.5 16.5h9"/>',
  'log-out': '<path d="M9.5 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h3.5"/><path d="M16 16.5 20.5 12 16 7.5M20.5 12H9.5"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4.5 20.5c.8-3.9 3.8-6 7.5-6s6.7 2.1 7.5 6"/>',
  'file-text':
    '<path d="M14 3.5H6.5a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V9z"/><path d="M14 3.5V9h5.5"/><path d="M8.5 13h7M8.5 17h7"/>',
  gauge: '<path d="M4.6 17.5a8.5 8.5 0 1 1 14.8 0"/><path d="m12 13.5 4-4.5"/><circle cx="12" cy="14" r="1.2"/>',
  'map-pin': '<path d="M12 21s-6.5-6-6.5-11a6.5 6.5 0 0 1 13 0c0 5-6.5 11-6.5 11z"/><circle cx="12" cy="10" r="2.4"/>',
  leaf: '<path d="M5 19c0-8 5-14 15-15 .5 9.5-5 15-12 15z"/><path d="M5 19 13.5 10.5"/>',
  'arrow-up-down': '<path d="m4 8 4-4 4 4M8 4v16"/><path d="m20 16-4 4-4-4M16 20V4"/>',
  'arrow-right': '<path d="M4.5 12h15M13.5 6l6 6-6 6"/>',
  'arrow-left': '<path d="M19.5 12h-15M10.5 6l-6 6 6 6"/>',
  disc: '<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="2.2"/><path d="M7.2 12a4.8 4.8 0 0 1 4.8-4.8"/>',
  calendar: '<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 10h17M8 3v4M16 3v4"/>',
  compass: '<circle cx="12" cy="12" r="8.5"/><path d="m15.6 8.4-2 5.2-5.2 2 2-5.2z"/>',
  sparkles:
    '<path d="M10 3.5c.6 3.5 2.5 5.4 6 6-3.5.6-5.4 2.5-6 6-.6-3.5-2.5-5.4-6-6 3.5-.6 5.4-2.5 6-6z"/><path d="M18 14c.3 1.7 1.2 2.6 2.9 2.9-1.7.3-2.6 1.2-2.9 2.9-.3-1.7-1.2-2.6-2.9-2.9 1.7-.3 2.6-1.2 2.9-2.9z"/>',
  radio:
    '<circle cx="12" cy="12" r="2"/><path d="M8.2 15.8a5.4 5.4 0 0 1 0-7.6M15.8 8.2a5.4 5.4 0 0 1 0 7.6M5.3 18.7a9.5 9.5 0 0 1 0-13.4M18.7 5.3a9.5 9.5 0 0 1 0 13.4"/>',
  'audio-lines': '<path d="M3 10.5v3M7 7v10M11 4v16M15 8v8M19 5.5v13M23 10.5v3"/>',
  // Small glyphs of the sidebar's learning entries.
  'help-circle': '<circle cx="12" cy="12" r="8.5"/><path d="M9.6 9.4a2.5 2.5 0 0 1 4.8.9c0 1.7-2.4 2.2-2.4 3.7"/><path d="M12 17h.01"/>',
  key: '<circle cx="7.5" cy="15.5" r="4"/><path d="m10.4 12.6 9.1-9.1M16 7l2.5 2.5M13.5 9.5 15.5 11.5"/>',
};

export function icon(name, size = 16, extraClass = '') {
  const body = ICONS[name] ?? ICONS.music;
  const width = (48 / size).toFixed(3);
  const cls = extraClass ? `ic ${extraClass}` : 'ic';
  return (
    `<svg class="${cls}" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" ` +
    `stroke="currentColor" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round" ` +
    `aria-hidden="true">${body}</svg>`
  );
}
