// Keyword check: real complaints from the library for one word, and three first steps.
(function () {
  'use strict';
  var form = document.querySelector('[data-check]');
  var out = document.querySelector('[data-result]');
  var en = document.documentElement.lang === 'en';
  function render(data) {
    out.textContent = '';
    if (!data.ok) { site.say(out, data.error || '体检失败，请稍后再试'); return; }
    out.appendChild(site.el('p', { text: (en ? 'Matching signals: ' : '库内匹配信号：') + data.count }));
    data.items.forEach(function (item) {
      var box = site.el('div', { class: 'result' }, [
        site.el('b', { text: item.title }), site.el('p', { text: item.quote }),
        site.el('p', { class: 'small', text: [item.platform, item.date, item.money_label].filter(Boolean).join(' · ') })
      ]);
      var href = site.webHref(item.url);
      if (href) box.appendChild(site.el('a', { href: href, target: '_blank', rel: 'noopener noreferrer', text: en ? 'Source' : '原帖' }));
      out.appendChild(box);
    });
    out.appendChild(site.el('h2', { text: en ? 'Next steps' : '下一步' }));
    out.appendChild(site.el('ol', {}, data.directions.map(function (d) { return site.el('li', { text: d }); })));
  }
  function check(q) {
    site.say(out, en ? 'Checking…' : '正在体检…');
    site.api('/api/public/check?q=' + encodeURIComponent(q)).then(render);
  }
  form.addEventListener('submit', function (e) { e.preventDefault(); check(form.q.value); });
  var preset = new URLSearchParams(location.search).get('q');
  if (preset) { form.q.value = preset; check(preset); }
})();
