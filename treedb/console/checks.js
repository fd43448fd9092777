// What the console refuses before anything is sent: the same limits as the operator tool's
// notify and promote commands.

export const MAX_NOTIFICATION_CHARACTERS = 500;
export const MAX_GAME_NAME_CHARACTERS = 100;
export const MAX_LINK_CHARACTERS = 2000;

// Characters as the tool counts them: code points, not UTF-16 units.
export function characters(text) {
  return Array.from(text).length;
}

// Why a notification text cannot be published, or null.
export function notificationProblem(text) {
  if (text.trim() === '') return 'A notification needs some text.';
  const length = characters(text);
  if (length > MAX_NOTIFICATION_CHARACTERS) {
    return 'A notification holds at most ' + MAX_NOTIFICATION_CHARACTERS + ' characters (this one has ' + length + ').';
  }
  return null;
}

// Why a promotion cannot be set, or null. The phone opens the link as it stands, so only web
// and store links may reach it.
export function promotionProblem(name, link) {
  if (name.trim() === '') return 'The promoted game needs a name.';
  if (characters(name) > MAX_GAME_NAME_CHARACTERS) {
    return 'A game name holds at most ' + MAX_GAME_NAME_CHARACTERS + ' characters.';
  }
  const scheme = ['https://', 'http://', 'market://'].find((s) => link.startsWith(s));
  if (!scheme || link.length <= scheme.length || characters(link) > MAX_LINK_CHARACTERS ||
      /[\u0000-\u0020\u007f]/.test(link)) {
    return 'The link must be an http://, https:// or market:// address without spaces, at most ' +
        MAX_LINK_CHARACTERS + ' characters.';
  }
  return null;
}
