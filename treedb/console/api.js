// The console's one way to the server: every request carries the operator token in the
// Authorization header (never in the URL), and every failure becomes an Error whose message
// can be shown as it is.

// The server did not answer at all (stopped, unreachable, or the network is gone).
export class ServerDown extends Error {}

// The server refused the token.
export class NotSignedIn extends Error {}

// The server answered with a status the caller did not expect.
export class Refused extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The request target of a path given as keys, with query parameters as name -> JSON value.
export function target(keys, query = {}) {
  const path = keys.length === 0 ? '/.json' : '/' + keys.map(encodeURIComponent).join('/') + '.json';
  const parameters = Object.entries(query).map(
      ([name, value]) => encodeURIComponent(name) + '=' + encodeURIComponent(JSON.stringify(value)));
  return parameters.length === 0 ? path : path + '?' + parameters.join('&');
}

// Keys of a path written as "a/b/c" (slashes at either end allowed); the root is [].
export function keysOf(text) {
  return text.split('/').filter((key) => key.length > 0);
}

export class Server {
  constructor(token) {
    this.token = token;
  }

  // Sends one request; resolves to {status, value, etag, text}. Throws ServerDown when nothing
  // answers and NotSignedIn on 401; any other status is the caller's to judge.
  async send(method, requestTarget, {body, ifMatch} = {}) {
    const headers = {Authorization: 'Bearer ' + this.token};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (ifMatch) headers['If-Match'] = '"' + ifMatch + '"';
    let response;
    try {
      response = await fetch(requestTarget, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: 'no-store',
        credentials: 'omit',
        redirect: 'error',
      });
    } catch (error) {
      throw new ServerDown('The server does not answer (' + error.message + ').');
    }
    const text = await response.text().catch(() => '');
    if (response.status === 401) throw new NotSignedIn('The operator token is not valid.');
    let value = null;
    try {
      value = JSON.parse(text);
    } catch {
      value = undefined;
    }
    const etag = (response.headers.get('ETag') || '').replace(/^W\//, '').replace(/^"|"$/g, '');
    return {status: response.status, value, etag, text};
  }

  // The value at `keys` (with `query`) and its tag; throws Refused unless the answer is 200.
  async read(keys, query = {}) {
    const answer = await this.send('GET', target(keys, query));
    expect(answer, 200);
    return answer;
  }
}

// Throws Refused with the server's own message unless the answer has `status`.
export function expect(answer, status) {
  if (answer.status === status) return;
  const said = answer.value && typeof answer.value.error === 'string' ? answer.value.error : answer.text;
  throw new Refused(answer.status, 'The server refused (' + answer.status + '): ' + said);
}
