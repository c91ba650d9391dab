// The site's service worker: a visitor who read an issue once reads it again offline, and
// loads it again without downloading it.
//  - Files with a content hash in their name (the programs, the page's script) never change:
//    from the cache when there.
//  - Everything else of the site (the page, the files, the shelf) comes from the
//    cache at once when there, and is asked for again meanwhile (a 304 when unchanged); a
//    file that changed is kept for the next visit, and the pages open are told that a newer
//    build is on the site.
//  - What is not in the cache comes from the network and is kept.
// The page (emag.js) puts what it loaded into the same cache once the worker is registered.
'use strict';
const CACHE = 'emag-site';
const HASHED = /\.[0-9a-f]{12}\.[A-Za-z0-9]+$/;

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin || request.headers.has('range')) return;
  event.respondWith(answer(event, request, url));
});

async function tellPages(url) {
  for (const client of await self.clients.matchAll({ type: 'window' })) client.postMessage({ type: 'newer', url });
}

async function answer(event, request, url) {
  const cache = await caches.open(CACHE);
  // A page is kept under its path: its parameters only steer its script.
  const key = request.mode === 'navigate' ? url.origin + url.pathname : request;
  const cached = await cache.match(key);
  if (cached && HASHED.test(url.pathname)) return cached;
  const network = fetch(url.href, { cache: 'no-cache', credentials: 'same-origin' }).then(async (response) => {
    if (response.status === 200) {
      const changed = cached && cached.headers.get('ETag') !== response.headers.get('ETag');
      if (!cached || changed) await cache.put(key, response.clone());
      if (changed) await tellPages(url.href);
    }
    return response;
  });
  if (!cached) return network;
  event.waitUntil(network.catch(() => {}));
  return cached;
}
