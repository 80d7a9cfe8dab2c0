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
