// Three questions that point to a keyword check.
(function () {
  'use strict';
  var form = document.querySelector('[data-fit]');
  var out = document.querySelector('[data-fit-result]');
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    var word = form.a.value;
    var how = form.b.value === 'code' ? '先手工交付一次，再把最烦的一步写成脚本。' : '先把它做成一项按次收费的服务。';
    var when = form.c.value === 'fast' ? '挑付费信号最强的一条，48 小时内找人报价。' : '多收集两周原话，再决定做哪一步。';
    out.textContent = '';
    out.appendChild(site.el('p', { text: '从「' + word + '」开始：' + how + when }));
    out.appendChild(site.el('a', { class: 'btn', href: '/check?q=' + encodeURIComponent(word), text: '看「' + word + '」的真实抱怨' }));
  });
})();
