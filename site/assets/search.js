// Site search over cards, articles, problem pages and fixed pages.
(function () {
  'use strict';
  var form = document.querySelector('[data-search]');
  var out = document.querySelector('[data-search-result]');
  function run(q) {
    site.api('/api/public/search?q=' + encodeURIComponent(q)).then(function (data) {
      out.textContent = '';
      if (!data.ok) { site.say(out, data.error); return; }
      if (!data.items.length) { site.say(out, '没有找到相关内容，换个词试试，或者去机会体检看真实抱怨。'); return; }
      out.appendChild(site.el('p', { text: '共 ' + data.count + ' 条' }));
      out.appendChild(site.el('ul', { class: 'list' }, data.items.map(function (item) {
        return site.el('li', {}, [site.el('a', { href: item.url, text: item.title }),
          site.el('span', { class: 'small', text: ' ' + item.type + ' · ' + item.desc })]);
      })));
    });
  }
  form.addEventListener('submit', function (e) { e.preventDefault(); run(form.q.value); });
  var preset = new URLSearchParams(location.search).get('q');
  if (preset) { form.q.value = preset; run(preset); }
})();
