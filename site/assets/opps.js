// The public cards list of the English page.
(function () {
  'use strict';
  var out = document.querySelector('[data-opps]');
  site.api('/api/public/opportunities').then(function (data) {
    if (!data.ok) { site.say(out, data.error); return; }
    if (!data.items.length) { site.say(out, 'No public cards yet.'); return; }
    out.appendChild(site.el('ul', { class: 'list' }, data.items.slice(0, 5).map(function (c) {
      return site.el('li', {}, [site.el('a', { href: '/card/' + encodeURIComponent(c.id), text: c.name }),
        site.el('span', { class: 'small', text: ' · ' + c.score + ' · ' + c.grade })]);
    })));
  });
})();
