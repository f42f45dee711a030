// Public validation logs and the form to add one.
(function () {
  'use strict';
  var list = document.querySelector('[data-logs]');
  var form = document.querySelector('[data-log-form]');
  var status = document.querySelector('[data-log-status]');
  var RESULT = { pass: '通过', fail: '没通过', pending: '进行中' };
  function load() {
    site.api('/api/public/logs').then(function (data) {
      list.textContent = '';
      if (!data.ok) { site.say(list, data.error); return; }
      if (!data.items.length) { site.say(list, '还没有公开的验证记录。'); return; }
      data.items.forEach(function (item) {
        list.appendChild(site.el('div', { class: 'result' }, [
          site.el('b', { text: item.keyword + ' · ' + (RESULT[item.result] || item.result) + ' · 花费 ' + item.cost + ' 元' }),
          site.el('p', { text: item.summary }), site.el('p', { class: 'small', text: item.created_at })]));
      });
    });
  }
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    var body = {};
    ['keyword', 'summary', 'result', 'cost', 'contact'].forEach(function (k) { body[k] = form[k].value; });
    site.api('/api/public/log', body).then(function (data) {
      site.say(status, data.ok ? '已收到。30 字以上的记录会公开显示。' : data.error);
      if (data.ok) { form.reset(); load(); }
    });
  });
  load();
})();
