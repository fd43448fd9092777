// The console's two writes, done as the operator tool does them, so that a phone never sees
// half of one: a notification (its text under the next integer key, then Notifications/count
// raised by a conditional write), and the promotion (NewGame in one write).

import {expect, target} from './api.js';
import {notificationProblem, promotionProblem} from './checks.js';

const INTEGER_KEY = /^(0|[1-9][0-9]{0,9})$/;

// A counter stored as a number or as decimal text (absent counts as 0); null when neither.
function counterValue(value) {
  if (value === null) return 0;
  if (Number.isInteger(value) && value >= 0) return value;
  if (typeof value === 'string' && /^[0-9]{1,18}$/.test(value)) return Number(value);
  return null;
}

// Publishes `text`; resolves to {key, count}. Throws an Error that says what was stored: nothing
// when a check or the first write fails, and when the count cannot be raised the text is
// taken back (or, if the server stopped answering, the message says where it was left).
export async function publishNotification(server, text) {
  const problem = notificationProblem(text);
  if (problem) throw new Error(problem);
  // A count that cannot be raised is found before anything is stored.
  const before = await server.read(['Notifications', 'count']);
  if (counterValue(before.value) === null) {
    throw new Error('Notifications/count holds ' + before.text + ', not a count; nothing was published.');
  }
  const listing = await server.read(['Notifications'], {orderBy: '$key'});
  let next = 1;
  for (const key of Object.keys(listing.value || {})) {
    if (INTEGER_KEY.test(key) && Number(key) >= next) next = Number(key) + 1;
  }
  const key = String(next);
  const free = await server.read(['Notifications', key]);
  const stored = await server.send('PUT', target(['Notifications', key]), {body: text, ifMatch: free.etag});
  if (stored.status === 412) {
    throw new Error('Another notification took key ' + key + ' meanwhile; nothing was published. Publish again.');
  }
  expect(stored, 200);
  try {
    for (let attempt = 0; attempt < 10; ++attempt) {
      const count = await server.read(['Notifications', 'count']);
      const number = counterValue(count.value);
      if (number === null) throw new Error('Notifications/count holds ' + count.text + ', not a count.');
      const raised = typeof count.value === 'string' ? String(number + 1) : number + 1;
      const write = await server.send('PUT', target(['Notifications', 'count']), {body: raised, ifMatch: count.etag});
      if (write.status === 412) continue;
      expect(write, 200);
      return {key, count: raised};
    }
    throw new Error('Notifications/count kept changing.');
  } catch (failure) {
    let takenBack = false;
    try {
      const removed = await server.send('DELETE', target(['Notifications', key]), {ifMatch: stored.etag});
      takenBack = removed.status === 200;
    } catch {
      // The server is gone; the message below says what stays.
    }
    throw new Error(failure.message + (takenBack ?
        ' The text was taken back; nothing changed.' :
        ' The text may stay under Notifications/' + key + ' without the count raised; look again once the server answers.'));
  }
}

// Sets NewGame; resolves to the stored promotion. Throws with the reason, storing nothing.
export async function setPromotion(server, name, link) {
  const problem = promotionProblem(name, link);
  if (problem) throw new Error(problem);
  const answer = await server.send('PUT', target(['NewGame']), {body: {GameName: name, GameLink: link}});
  expect(answer, 200);
  return answer.value;
}
