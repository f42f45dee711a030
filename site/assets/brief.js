// The visitor's watch words; the server makes each one a watch rule and says when it could not.
(function () {
  'use strict';
  var form = document.querySelector('[data-watch]');
  var list = document.querySelector('[data-words]');
  var note = document.querySelector('[data-rule-note]');
  function show(data) {
    list.textContent = '';
    note.hidden = !data.rule_error;
    note.textContent = data.rule_error || '';
    if (!data.ok) { list.appendChild(site.el('li', { text: data.error })); return; }
    if (!data.words.length) list.appendChild(site.el('li', { text: '还没有关注词。' }));
    data.words.forEach(function (w) {
      var remove = site.el('button', { type: 'button', text: '取消' });
      remove.addEventListener('click', function () { site.api('/api/watch', { word: w, action: 'remove' }).then(show); });
      list.appendChild(site.el('li', {}, [site.el('a', { href: '/check?q=' + encodeURIComponent(w), text: w }), document.createTextNode(' '), remove]));
    });
  }
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    site.api('/api/watch', { word: form.word.value }).then(function (data) { form.reset(); show(data); });
  });
  site.api('/api/watch').then(show);
})();
