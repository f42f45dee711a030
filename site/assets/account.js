// The account page: register, log in (asking for the two-step code when the server does),
// reset with a recovery code; with an account: two-step set-up, recovery codes, export,
// logging out (here or everywhere) and deletion. Every answer's message is shown as the
// server gives it, in the box of the form or button that asked.
(function () {
  'use strict';
  function $(sel) { return document.querySelector(sel); }
  function $$(sel) { return Array.prototype.slice.call(document.querySelectorAll(sel)); }

  // account: the answer of /api/account/me; pending: a set-up secret awaiting its first code;
  // codes: the recovery codes of this visit, which the server never shows again.
  var state = { account: null, pending: null, codes: [] };
  var notice = $('[data-notice]');

  // kind: 'good', 'bad' or nothing for a plain hint.
  function tell(node, text, kind) {
    var status = node.closest('.box').querySelector('[data-status]');
    status.textContent = text || '';
    status.className = 'status' + (text && kind ? ' ' + kind : '');
  }
  function announce(text) {
    notice.hidden = !text;
    notice.textContent = text || '';
  }

  // One request at a time per form or button, so a double click cannot send twice.
  function call(node, path, body) {
    var controls = node.tagName === 'FORM' ? Array.prototype.slice.call(node.querySelectorAll('button')) : [node];
    controls.forEach(function (b) { b.disabled = true; });
    tell(node, '');
    return site.api(path, body).then(function (data) {
      controls.forEach(function (b) { b.disabled = false; });
      if (!data.ok) tell(node, data.error || '操作失败，请稍后再试', 'bad');
      return data;
    });
  }

  function download(name, text, type) {
    var url = URL.createObjectURL(new Blob([text], { type: type }));
    var link = site.el('a', { href: url, download: name, hidden: '' });
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  }

  function render() {
    var account = state.account;
    $('[data-loading]').hidden = true;
    $('[data-guest]').hidden = !!account;
    $('[data-member]').hidden = !account;
    if (!account) return;
    $$('[data-username]').forEach(function (n) { n.textContent = account.username; });
    $('[data-created]').textContent = account.created_at || '—';
    var on = !!account.totp_enabled;
    $('[data-totp-state]').textContent = on
      ? '状态：已开启。登录时要输入验证器里的 6 位数字。'
      : state.pending ? '状态：等待确认。输入验证码后才会开启。' : '状态：未开启。';
    $('[data-totp-off]').hidden = on || !!state.pending;
    $('[data-totp-pending]').hidden = on || !state.pending;
    $('[data-form="totp-disable"]').hidden = !on;
    $('[data-codes-totp]').hidden = !on;
    if (state.pending) {
      $('[data-secret]').textContent = state.pending.secret;
      $('[data-otpauth]').textContent = state.pending.otpauth;
    }
    var codes = $('[data-codes]');
    codes.textContent = '';
    state.codes.forEach(function (c) { codes.appendChild(site.el('li', { text: c })); });
    $('[data-codes-panel]').hidden = !state.codes.length;
  }

  function load() {
    return site.api('/api/account/me').then(function (data) {
      if (!data.ok) { $('[data-loading]').textContent = data.error || '读取登录状态失败，请刷新重试'; return; }
      state.account = data.account;
      render();
    });
  }

  function closeDelete() {
    var form = $('[data-form="delete"]');
    form.reset();
    form.hidden = true;
    $('[data-action="delete-ask"]').hidden = false;
  }

  // Entering or leaving an account starts the page over with what the server now says.
  function startOver() {
    state = { account: null, pending: null, codes: [] };
    closeDelete();
    $('[data-totp-field]').hidden = true;
    $$('form').forEach(function (f) { f.reset(); });
    $$('[data-status]').forEach(function (s) { tell(s, ''); });
  }
  function signedIn(text) {
    startOver();
    return load().then(function () { announce(text); $('#h-me').focus(); });
  }
  function signedOut(text) {
    startOver();
    render();
    announce(text);
    $('#login-name').focus();
  }

  // The image is made only once there is a code to show: an <img> without an address is not
  // valid HTML.
  function showQr() {
    var missing = $('[data-qr-missing]');
    missing.hidden = true;
    var img = new Image(232, 232);
    img.className = 'qr';
    img.setAttribute('data-qr', '');
    img.alt = '两步验证二维码：用验证器 App 扫描';
    img.hidden = true;
    img.onload = function () { img.hidden = false; };
    img.onerror = function () { missing.hidden = false; };
    img.src = '/api/account/2fa/qr?t=' + Date.now();
    $('[data-qr-box]').replaceChildren(img);
  }

  var SUBMITS = {
    login: function (form) {
      call(form, '/api/account/login', {
        username: form.username.value, password: form.password.value, totp: form.totp.value
      }).then(function (data) {
        if (data.need_totp) {
          $('[data-totp-field]').hidden = false;
          form.totp.value = '';
          form.totp.focus();
          return;
        }
        if (!data.ok) return;
        signedIn('已登录：' + data.username + '。');
      });
    },
    register: function (form) {
      call(form, '/api/account/register', { username: form.username.value, password: form.password.value })
        .then(function (data) {
          if (!data.ok) return;
          signedIn('注册成功，已登录：' + data.username + '。建议马上生成恢复码并保存好。');
        });
    },
    reset: function (form) {
      call(form, '/api/account/recovery/reset', {
        username: form.username.value, code: form.code.value, new_password: form.new_password.value
      }).then(function (data) {
        if (!data.ok) return;
        signedIn('密码已重置，已登录：' + data.username + '。其他设备上的登录已全部失效；用掉的恢复码不能再用。');
      });
    },
    'totp-setup': function (form) {
      call(form, '/api/account/2fa/setup', { password: form.password.value }).then(function (data) {
        if (!data.ok) return;
        form.reset();
        state.pending = { secret: data.secret, otpauth: data.otpauth };
        render();
        showQr();
        $('#totp-code').focus();
      });
    },
    'codes-new': function (form) {
      call(form, '/api/account/recovery/new', { password: form.password.value, code: form.code.value })
        .then(function (data) {
          if (!data.ok) return;
          form.reset();
          state.codes = data.codes;
          render();
          tell(form, '已生成 ' + data.codes.length + ' 个新的恢复码，旧的已作废。', 'good');
        });
    },
    'totp-enable': function (form) {
      call(form, '/api/account/2fa/enable', { code: form.code.value }).then(function (data) {
        if (!data.ok) { form.code.select(); return; }
        form.reset();
        state.pending = null;
        state.account.totp_enabled = true;
        render();
        tell(form, '两步验证已开启。下次登录时要输入验证码。', 'good');
      });
    },
    'totp-disable': function (form) {
      call(form, '/api/account/2fa/disable', { password: form.password.value }).then(function (data) {
        if (!data.ok) return;
        form.reset();
        state.account.totp_enabled = false;
        render();
        tell(form, '两步验证已关闭。', 'good');
      });
    },
    delete: function (form) {
      call(form, '/api/account/delete', { password: form.password.value }).then(function (data) {
        if (!data.ok) return;
        signedOut('账号 ' + data.username + ' 已于 ' + data.deleted_at + ' 删除，相关数据已清除。');
      });
    }
  };

  var ACTIONS = {
    logout: function (button) {
      call(button, '/api/account/logout', {}).then(function (data) {
        if (data.ok) signedOut('已退出登录。');
      });
    },
    'logout-all': function (button) {
      call(button, '/api/account/logout_all', {}).then(function (data) {
        if (data.ok) tell(button, data.message, 'good');
      });
    },
    'codes-copy': function (button) {
      var text = state.codes.join('\n');
      var copied = navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject();
      copied.then(function () { tell(button, '已复制到剪贴板。', 'good'); }, function () {
        window.getSelection().selectAllChildren($('[data-codes]'));
        tell(button, '浏览器不允许自动复制：恢复码已选中，请按 Ctrl+C（手机上长按）复制。');
      });
    },
    'codes-download': function (button) {
      var lines = ['Tolvane 恢复码', '账号：' + state.account.username, '生成时间：' + new Date().toLocaleString('zh-CN'),
        '每个恢复码只能用一次，用于在 /account 的“用恢复码重置”里设新密码。', ''].concat(state.codes);
      download('tolvane-恢复码-' + state.account.username + '.txt', lines.join('\r\n') + '\r\n', 'text/plain;charset=utf-8');
      tell(button, '已下载。请把文件存到安全的地方。', 'good');
    },
    export: function (button) {
      call(button, '/api/account/export').then(function (data) {
        if (!data.ok) return;
        download('tolvane-账号数据-' + data.data.username + '.json', JSON.stringify(data.data, null, 2), 'application/json');
        tell(button, '已下载你的数据。', 'good');
      });
    },
    'delete-ask': function (button) {
      var form = $('[data-form="delete"]');
      button.hidden = true;
      form.hidden = false;
      form.password.focus();
    },
    'delete-cancel': function (button) {
      closeDelete();
      tell(button, '');
      $('[data-action="delete-ask"]').focus();
    }
  };

  document.addEventListener('submit', function (e) {
    var run = SUBMITS[e.target.dataset.form];
    if (!run) return;
    e.preventDefault();
    announce('');
    run(e.target);
  });
  document.addEventListener('click', function (e) {
    var button = e.target.closest('[data-action]');
    if (button && ACTIONS[button.dataset.action]) ACTIONS[button.dataset.action](button);
  });
  load();
})();
