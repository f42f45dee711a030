// The developer login form.
(function () {
  'use strict';
  var form = document.querySelector('[data-dev-form]');
  var status = document.querySelector('[data-dev-status]');
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    site.api('/api/dev/login', { password: form.password.value }).then(function (data) {
      form.password.value = '';
      status.textContent = '';
      if (!data.ok) { site.say(status, data.error); return; }
      status.appendChild(site.el('span', { class: 'done', text: '已登录。' }));
      status.appendChild(document.createTextNode(' 去看 '));
      status.appendChild(site.el('a', { href: '/dev-stats', text: '站点统计' }));
      status.appendChild(document.createTextNode(' 或 '));
      status.appendChild(site.el('a', { href: '/admin', text: '站点管理' }));
    });
  });
})();
