// The service's e-mails, in the member's language. The link always stands alone on
// its own line, so it can be clicked in any mail program (and found by a test).
const TEXTS = {
  en: {
    verify: (name, link) => ({
      subject: 'Confirm your e-mail address for Selvaro',
      lines: [`Hello${name ? ' ' + name : ''},`, '', 'Please confirm your e-mail address by opening this link:', '', link, '', 'The link is valid for 48 hours.'],
    }),
    reset: (name, link) => ({
      subject: 'Reset your Selvaro password',
      lines: [`Hello${name ? ' ' + name : ''},`, '', 'Someone asked to reset the password of your Selvaro account. To choose a new password, open this link within the hour:', '', link, '', 'If it was not you, ignore this message: your password stays as it is.'],
    }),
  },
  fr: {
    verify: (name, link) => ({
      subject: 'Confirmez votre adresse e-mail pour Selvaro',
      lines: [`Bonjour${name ? ' ' + name : ''},`, '', 'Merci de confirmer votre adresse e-mail en ouvrant ce lien :', '', link, '', 'Le lien est valable 48 heures.'],
    }),
    reset: (name, link) => ({
      subject: 'Réinitialisez votre mot de passe Selvaro',
      lines: [`Bonjour${name ? ' ' + name : ''},`, '', 'Une réinitialisation du mot de passe de votre compte Selvaro a été demandée. Pour choisir un nouveau mot de passe, ouvrez ce lien dans l’heure :', '', link, '', 'Si ce n’était pas vous, ignorez ce message : votre mot de passe reste inchangé.'],
    }),
  },
};

export function mailText(kind, user, link) {
  const { subject, lines } = (TEXTS[user.lang] ?? TEXTS.en)[kind](user.name, link);
  return { to: user.email, subject, body: lines.join('\r\n') };
}

// The weekly summary an administrator asks for from the overview: the instance's totals,
// the last seven days' sign-ups and new songs, the most played songs, pending requests.
const SUMMARY = {
  en: {
    subject: (day) => `Selvaro weekly summary — ${day}`,
    hello: (name) => `Hello${name ? ' ' + name : ''},`,
    intro: 'Here is what happened on Selvaro over the last 7 days.',
    totals: 'Totals',
    members: 'Members',
    songs: 'Songs',
    plays: 'Total plays',
    pending: 'Pending requests',
    week: 'Last 7 days',
    signups: 'New members',
    added: 'Songs added',
    perDay: 'Sign-ups per day',
    top: 'Most played songs',
    none: '(none yet)',
    playsUnit: (n) => (n === 1 ? '1 play' : `${n} plays`),
  },
  fr: {
    subject: (day) => `Résumé hebdomadaire Selvaro — ${day}`,
    hello: (name) => `Bonjour${name ? ' ' + name : ''},`,
    intro: 'Voici ce qui s’est passé sur Selvaro ces 7 derniers jours.',
    totals: 'Totaux',
    members: 'Membres',
    songs: 'Chansons',
    plays: 'Écoutes au total',
    pending: 'Demandes en attente',
    week: '7 derniers jours',
    signups: 'Nouveaux membres',
    added: 'Chansons ajoutées',
    perDay: 'Inscriptions par jour',
    top: 'Chansons les plus jouées',
    none: '(aucune pour l’instant)',
    playsUnit: (n) => (n <= 1 ? `${n} écoute` : `${n} écoutes`),
  },
};

export function summaryText(user, figures) {
  const t = SUMMARY[user.lang] ?? SUMMARY.en;
  const { totals, signups, topSongs, songsAddedWeek } = figures;
  const newMembers = signups.reduce((sum, d) => sum + d.count, 0);
  const sep = user.lang === 'fr' ? ' : ' : ': '; // French sets a space before the colon
  const lines = [
    t.hello(user.name), '', t.intro, '',
    `${t.totals}`,
    `  ${t.members}${sep}${totals.users}`,
    `  ${t.songs}${sep}${totals.songs}`,
    `  ${t.plays}${sep}${totals.plays}`,
    `  ${t.pending}${sep}${totals.requestsPending}`,
    '',
    `${t.week}`,
    `  ${t.signups}${sep}${newMembers}`,
    `  ${t.added}${sep}${songsAddedWeek}`,
    '',
    `${t.perDay}`,
    ...signups.map((d) => `  ${d.day}${sep}${d.count}`),
    '',
    `${t.top}`,
    ...(topSongs.length
      ? topSongs.map((s, i) => `  ${i + 1}. ${s.title}${s.artist ? ' — ' + s.artist : ''} (${t.playsUnit(s.plays)})`)
      : [`  ${t.none}`]),
  ];
  return { to: user.email, subject: t.subject(signups.at(-1)?.day ?? ''), body: lines.join('\r\n') };
}

// What an administrator reading the outbox sees in place of another member's sign-in link
// (verification, password reset): whoever holds the link holds the account.
const LINK_HIDDEN = { en: 'link hidden: sent to the member', fr: 'lien masqué : envoyé au membre' };
const SIGN_IN_LINK = /\bhttps?:\/\/[^\s]*[?&]token=[^\s]*/gi;

// The mail as `reader` may read it: whole when it was sent to the reader, otherwise with every
// link that carries a token replaced.
export function outboxMailFor(text, reader) {
  const head = String(text).split(/\r?\n\r?\n/, 1)[0];
  const to = /^To:\s*(.*)$/im.exec(head)?.[1].trim().toLowerCase() ?? '';
  if (reader?.email && to === String(reader.email).toLowerCase()) return String(text);
  const hidden = LINK_HIDDEN[reader?.lang] ?? LINK_HIDDEN.en;
  return String(text).replace(SIGN_IN_LINK, hidden);
}
