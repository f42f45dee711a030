// Shared helpers of the site pages: JSON calls, safe element building, the page-view event.
(function () {
  'use strict';
  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'text') node.textContent = attrs[k];
      else node.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) { node.appendChild(c); });
    return node;
  }
  // Only http(s) addresses become links.
  function webHref(url) { return /^https?:\/\//i.test(url || '') ? url : ''; }
  function api(path, body) {
    var init = body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body)
    };
    return fetch(path, init).then(function (r) {
      return r.json().catch(function () { return { ok: false, error: '服务器返回了无法读取的内容' }; })
        .then(function (data) { if (!r.ok && data.ok !== false) data.ok = false; return data; });
    }, function () { return { ok: false, error: '连不上服务器，请检查网络后再试' }; });
  }
  function say(target, text) { target.textContent = text; }
  window.site = { el: el, api: api, say: say, webHref: webHref };
  // The address with its query, so that the statistics can count where visitors came from.
  api('/api/event', { event: 'page_view', title: location.pathname + location.search });
})();
