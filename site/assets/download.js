// Installer facts for the download pages.
(function () {
  'use strict';
  var target = document.querySelector('[data-release]');
  var en = document.documentElement.lang === 'en';
  site.api('/download/version.json').then(function (data) {
    if (!data.ok) { site.say(target, en ? 'The installer has not been built yet.' : (data.error || '安装包尚未生成') + '。'); return; }
    site.say(target, data.name + ' ' + data.version + ' · ' + data.platform + ' · ' + data.size_mb + ' MB · SHA-256 ' + data.sha256 + ' · ' + data.updated_at);
  });
})();
