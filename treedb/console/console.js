// The operator console: sign-in, live counts, notifications, the promotion and the tree
// browser, wired to the page. Everything stored is shown with textContent, never as HTML:
// players write much of the tree.

import {NotSignedIn, Server, ServerDown, keysOf} from './api.js';
import {Pager} from './browse.js';
import {MAX_NOTIFICATION_CHARACTERS, characters} from './checks.js';
import {countsOf, parseMetrics} from './metrics.js';
import {publishNotification, setPromotion} from './publish.js';

const TOKEN_KEY = 'treedbOperatorToken';  // in sessionStorage: this tab only
const REFRESH_MS = 2000;

const $ = (id) => document.getElementById(id);
let server = null;
let pager = null;
let refreshTimer = null;

function say(element, text, kind = '') {
  element.textContent = text;
  element.className = 'message' + (kind ? ' ' + kind : '');
}

function serverState(up, text) {
  const state = $('server-state');
  state.textContent = text;
  state.className = 'state ' + (up ? 'up' : 'down');
}

// Shows a failure where it happened; a refused token signs out.
function fail(element, error) {
  if (error instanceof NotSignedIn) {
    signOut('The operator token is not valid (any more). Sign in again.');
    return;
  }
  if (error instanceof ServerDown) serverState(false, 'Server not answering');
  say(element, error.message, 'bad');
}

function showSignIn(message) {
  $('sign-in').hidden = false;
  $('work').hidden = true;
  $('sign-out').hidden = true;
  say($('sign-in-message'), message || '', message ? 'bad' : '');
  $('token').focus();
}

function signOut(message) {
  sessionStorage.removeItem(TOKEN_KEY);
  server = null;
  clearTimeout(refreshTimer);
  serverState(true, '');
  showSignIn(message);
}

async function signIn(token) {
  const candidate = new Server(token);
  try {
    const answer = await candidate.send('GET', '/metrics');
    if (answer.status !== 200) throw new Error('The server refused (' + answer.status + ').');
  } catch (error) {
    sessionStorage.removeItem(TOKEN_KEY);
    showSignIn(error.message);
    return;
  }
  sessionStorage.setItem(TOKEN_KEY, token);
  server = candidate;
  pager = new Pager(server);
  $('sign-in').hidden = true;
  $('work').hidden = false;
  $('sign-out').hidden = false;
  $('token').value = '';
  refreshCounts();
  refreshNotifications();
  refreshPromotion();
  browse(keysOf($('browse-path').value));
}

function formatBytes(bytes) {
  if (bytes === undefined) return '–';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let unit = 0;
  while (bytes >= 1024 && unit < units.length - 1) {
    bytes /= 1024;
    ++unit;
  }
  return (unit === 0 ? bytes : bytes.toFixed(1)) + ' ' + units[unit];
}

async function refreshCounts() {
  clearTimeout(refreshTimer);
  if (!server) return;
  try {
    const answer = await server.send('GET', '/metrics');
    if (answer.status !== 200) throw new Error('The metrics are not available (' + answer.status + ').');
    const counts = countsOf(parseMetrics(answer.text));
    const show = (id, value) => ($(id).textContent = value === undefined ? '–' : String(value));
    show('count-connections', counts.connections);
    show('count-streams', counts.streams);
    show('count-waiting', counts.waiting);
    show('count-playing', counts.playing);
    show('count-players', counts.players);
    $('count-store').textContent = formatBytes(counts.storeBytes);
    $('counts').parentElement.classList.remove('stale');
    serverState(true, 'Live, ' + new Date().toLocaleTimeString());
    say($('counts-message'), '');
  } catch (error) {
    $('counts').parentElement.classList.add('stale');
    fail($('counts-message'), error);
    if (!server) return;
    say($('counts-message'), error.message + ' The counts shown are from before.', 'bad');
  }
  if (server) refreshTimer = setTimeout(refreshCounts, REFRESH_MS);
}

async function refreshNotifications() {
  try {
    const answer = await server.read(['Notifications']);
    const list = $('notifications');
    list.replaceChildren();
    const value = answer.value && typeof answer.value === 'object' ? answer.value : {};
    $('notify-count').textContent = value.count === undefined ? '(none)' : JSON.stringify(value.count);
    const keys = Object.keys(value).filter((key) => key !== 'count');
    for (const key of keys.reverse()) {
      const item = document.createElement('li');
      item.value = Number(key) || 0;
      item.textContent = typeof value[key] === 'string' ? value[key] : JSON.stringify(value[key]);
      list.append(item);
    }
  } catch (error) {
    fail($('notify-message'), error);
  }
}

async function refreshPromotion() {
  try {
    const answer = await server.read(['NewGame']);
    const now = answer.value;
    $('promotion-now').textContent =
        now && typeof now === 'object' ? (now.GameName ?? '(no name)') + ' — ' + (now.GameLink ?? '(no link)') : '(none)';
  } catch (error) {
    fail($('promote-message'), error);
  }
}

function crumbs(keys) {
  const nav = $('browse-crumbs');
  nav.replaceChildren();
  const parts = [{label: '/', keys: []}, ...keys.map((key, i) => ({label: key, keys: keys.slice(0, i + 1)}))];
  parts.forEach((part, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = part.label;
    button.addEventListener('click', () => browse(part.keys));
    nav.append(button);
    if (i > 0 && i < parts.length - 1) nav.append('/');
  });
}

function showPage(result) {
  const rows = $('browse-rows');
  rows.replaceChildren();
  const row = (key, cell) => {
    const tr = document.createElement('tr');
    const th = document.createElement('td');
    th.textContent = key;
    tr.append(th, cell);
    rows.append(tr);
  };
  if (result.leaf !== undefined) {
    const cell = document.createElement('td');
    cell.textContent = result.leaf === null ? '(nothing stored here)' : JSON.stringify(result.leaf);
    row('(value)', cell);
  }
  for (const child of result.children) {
    const cell = document.createElement('td');
    if (child.value !== null && typeof child.value === 'object') {
      const open = document.createElement('button');
      open.type = 'button';
      const size = Object.keys(child.value).length;
      open.textContent = '{' + size + (size === 1 ? ' child}' : ' children}');
      open.addEventListener('click', () => browse([...pager.keys, child.key]));
      cell.append(open);
    } else {
      const text = JSON.stringify(child.value);
      cell.textContent = text.length > 300 ? text.slice(0, 300) + '…' : text;
    }
    row(child.key, cell);
  }
  $('browse-page').textContent = result.children.length === 0 ? '' :
      'page ' + (result.page + 1) + ': ' + result.children[0].key + ' … ' + result.children.at(-1).key;
  $('browse-previous').disabled = result.page === 0;
  $('browse-first').disabled = result.page === 0;
  $('browse-next').disabled = !result.hasNext;
}

async function browse(keys, step) {
  try {
    const result = await (step ? step() : pager.open(keys));
    $('browse-path').value = '/' + pager.keys.join('/');
    crumbs(pager.keys);
    showPage(result);
    say($('browse-message'), '');
  } catch (error) {
    fail($('browse-message'), error);
  }
}

function updatePreview() {
  const text = $('notify-text').value;
  $('notify-preview-title').textContent = text;
  const length = characters(text);
  $('notify-length').textContent = String(length);
  $('notify-length').parentElement.classList.toggle('bad', length > MAX_NOTIFICATION_CHARACTERS);
}

function wire() {
  $('notify-max').textContent = String(MAX_NOTIFICATION_CHARACTERS);
  $('sign-in-form').addEventListener('submit', (event) => {
    event.preventDefault();
    signIn($('token').value.trim());
  });
  $('sign-out').addEventListener('click', () => signOut());
  $('notify-text').addEventListener('input', updatePreview);
  $('notify-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = event.target.querySelector('button[type=submit]');
    button.disabled = true;
    say($('notify-message'), 'Publishing…');
    try {
      const published = await publishNotification(server, $('notify-text').value);
      say($('notify-message'),
          'Published as notification ' + published.key + '; Notifications/count is now ' + published.count + '.', 'good');
      $('notify-text').value = '';
      updatePreview();
    } catch (error) {
      fail($('notify-message'), error);
    } finally {
      button.disabled = false;
    }
    if (server) refreshNotifications();
  });
  $('promote-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    try {
      const stored = await setPromotion(server, $('promote-name').value.trim(), $('promote-link').value.trim());
      say($('promote-message'), 'The home scene now promotes ' + stored.GameName + '.', 'good');
    } catch (error) {
      fail($('promote-message'), error);
    }
    if (server) refreshPromotion();
  });
  $('browse-form').addEventListener('submit', (event) => {
    event.preventDefault();
    browse(keysOf($('browse-path').value));
  });
  $('browse-next').addEventListener('click', () => browse(null, () => pager.next()));
  $('browse-previous').addEventListener('click', () => browse(null, () => pager.previous()));
  $('browse-first').addEventListener('click', () => browse(null, () => pager.first()));
  updatePreview();
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) {
    signIn(token);
  } else {
    showSignIn();
  }
}

wire();
