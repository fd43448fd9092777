// Keeps the app shell (the page, the game's code and content, the font and icons) so that the
// single-player game starts with no network. The database is never cached: its reads and event
// streams always go to the network, and the race says so when there is none.
'use strict';
const VERSION = '@VERSION@';
const CACHE = 'tintaro-' + VERSION;
const SHELL = @SHELL@;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n.startsWith('tintaro-') && n !== CACHE).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()));
});

// Which kept file answers a request: the shell's own files by path; the page whatever its query.
function shellPath(url) {
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return null;
  const path = url.pathname.slice(scope.pathname.length);
  if (path === '' || path === 'index.html') return 'index.html';
  return SHELL.includes(path) ? path : null;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const path = shellPath(new URL(request.url));
  if (!path) return;
  event.respondWith(
    caches.open(CACHE).then((cache) => cache.match(path)).then((kept) => kept || fetch(request)));
});
