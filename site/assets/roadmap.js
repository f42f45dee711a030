// Roadmap votes: one button per item with its current count.
(function () {
  'use strict';
  var list = document.querySelector('[data-roadmap]');
  var counters = {};
  list.querySelectorAll('li').forEach(function (li) {
    var id = li.getAttribute('data-id');
    var button = site.el('button', { type: 'button', text: '投一票' });
    counters[id] = site.el('span', { class: 'small', text: '0 票' });
    button.addEventListener('click', function () {
      site.api('/api/roadmap/vote', { id: id }).then(show);
    });
    li.appendChild(site.el('span', {}, [counters[id], document.createTextNode(' '), button]));
  });
  function show(data) {
    if (!data.ok) return;
    Object.keys(counters).forEach(function (id) { counters[id].textContent = (data.counts[id] || 0) + ' 票'; });
  }
  site.api('/api/roadmap').then(show);
})();
