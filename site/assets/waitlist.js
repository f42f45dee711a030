// The waitlist form: one e-mail address.
(function () {
  'use strict';
  var form = document.querySelector('[data-waitlist]');
  var status = document.querySelector('[data-waitlist-status]');
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    site.api('/api/waitlist', { email: form.email.value }).then(function (data) {
      site.say(status, data.ok ? '已记下，有新版本时告诉你。' : data.error);
    });
  });
})();
