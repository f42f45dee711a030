// Live figures of the site status page.
(function () {
  'use strict';
  site.api('/api/status/public').then(function (data) {
    document.querySelectorAll('[data-status] [data-k]').forEach(function (dd) {
      var key = dd.getAttribute('data-k');
      dd.textContent = data.ok ? (data[key] === '' ? '暂无' : String(data[key])) : (data.error || '读取失败');
    });
  });
})();
