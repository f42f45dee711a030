// The site's service worker: pages always come from the network (they show live data); the
// stylesheet and icon are kept for offline reading of a page already open.
var CACHE = 'tolvane-site-v1';
self.addEventListener('install', function (e) {
  e.waitUntil(caches.open(CACHE).then(function (c) { return c.addAll(['/site/assets/site.css', '/site/assets/icon.svg']); }));
});
self.addEventListener('fetch', function (e) {
  var url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.pathname.indexOf('/site/assets/') !== 0) return;
  e.respondWith(caches.match(e.request).then(function (hit) { return hit || fetch(e.request); }));
});
