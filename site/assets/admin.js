// The administration page: summary, leads (unread first, mark seen, delete, CSV), buying
// intents, users and the audit trail, all from /api/admin/*.
(function () {
  'use strict';
  var errorBox = document.querySelector('[data-admin-error]');
  var leadStatus = document.querySelector('[data-leads-status]');
  var VOTE = { want: '想要', deposit: '愿付定金' };
  var LEVEL = { hot: '高', warm: '中', cold: '低' };
  var ACTION = { dev_login: '开发者登录', dev_login_failed: '开发者登录失败', leads_seen: '标记线索已读', lead_delete: '删除线索' };
  function fail(data) {
    errorBox.hidden = false;
    site.say(errorBox, data.error || '读取失败，请刷新重试');
  }
  function button(label, cls, run) {
    var b = site.el('button', { type: 'button', class: 'small ' + (cls || ''), text: label });
    b.addEventListener('click', run);
    return b;
  }
  function unseen(row) { return !Number(row.seen); }

  var onlyUnread = document.querySelector('[data-leads-unread]');
  var leads = site.sheet(document.querySelector('[data-leads]'), [
    { key: 'created_at', label: '时间' },
    { key: 'opp_name', label: '机会', wrap: true },
    { key: 'contact', label: '联系方式', wrap: true },
    { key: 'need', label: '需求', wrap: true },
    { key: 'vote', label: '意向', tight: true, render: function (r) { return VOTE[r.vote] || r.vote; } },
    { key: 'ip', label: '地址', tight: true },
    { key: 'seen', label: '状态', tight: true, render: function (r) { return unseen(r) ? '未读' : '已读'; } },
    { key: 'id', label: '操作', sortable: false, render: function (r) {
      var cell = site.el('span', { class: 'row-actions' });
      if (unseen(r)) cell.appendChild(button('标为已读', 'ghost', function () { markSeen([String(r.id)]); }));
      cell.appendChild(button('删除', 'ghost', function () { removeLead(r); }));
      return cell;
    } }
  ], {
    empty: '还没有线索。',
    rowClass: function (r) { return unseen(r) ? 'unread' : ''; },
    order: function (a, b) { return unseen(b) - unseen(a); },
    filter: function (r) { return !onlyUnread.checked || unseen(r); }
  });
  onlyUnread.addEventListener('change', leads.redraw);
  document.querySelector('[data-leads-filter]').addEventListener('input', function (e) { leads.search(e.target.value); });
  document.querySelector('[data-leads-all-seen]').addEventListener('click', function () { markSeen(); });

  function markSeen(ids) {
    site.api('/api/admin/leads/seen', ids ? { ids: ids } : {}).then(function (data) {
      site.say(leadStatus, data.ok ? '已标记 ' + data.marked + ' 条为已读。' : data.error);
      refresh();
    });
  }
  function removeLead(row) {
    if (!window.confirm('删除这条线索？删除后不能恢复。\n' + row.contact)) return;
    site.api('/api/admin/leads/delete', { id: row.id }).then(function (data) {
      site.say(leadStatus, data.ok ? '已删除。' : data.error);
      refresh();
    });
  }

  var onlyHot = document.querySelector('[data-intents-hot]');
  var intents = site.sheet(document.querySelector('[data-intents]'), [
    { key: 'created_at', label: '时间' },
    { key: 'question', label: '问题', wrap: true },
    { key: 'score', label: '分数', num: true },
    { key: 'level', label: '等级', render: function (r) { return LEVEL[r.level] || r.level; } },
    { key: 'labels', label: '标签', wrap: true },
    { key: 'source', label: '来源' }
  ], { empty: '还没有带购买意向的提问。', filter: function (r) { return !onlyHot.checked || r.level === 'hot'; } });
  onlyHot.addEventListener('change', intents.redraw);
  document.querySelector('[data-intents-filter]').addEventListener('input', function (e) { intents.search(e.target.value); });

  var users = site.sheet(document.querySelector('[data-users]'), [
    { key: 'username', label: '用户名' },
    { key: 'created_at', label: '注册时间' },
    { key: 'token', label: '访客令牌（前 8 位）' }
  ], { empty: '还没有注册用户。' });
  document.querySelector('[data-users-filter]').addEventListener('input', function (e) { users.search(e.target.value); });

  var audit = site.sheet(document.querySelector('[data-audit]'), [
    { key: 'created_at', label: '时间' },
    { key: 'actor', label: '谁' },
    { key: 'action', label: '操作', render: function (r) { return ACTION[r.action] || r.action; } },
    { key: 'target', label: '对象' },
    { key: 'detail', label: '说明', wrap: true },
    { key: 'ip', label: '地址' }
  ], { empty: '还没有操作记录。' });

  function refresh() {
    site.api('/api/admin/summary').then(function (data) {
      if (!data.ok) return fail(data);
      Object.keys(data.summary).forEach(function (k) {
        var node = document.querySelector('[data-summary] [data-k="' + k + '"]');
        if (node) site.say(node, data.summary[k] === '' ? '还没有' : String(data.summary[k]));
      });
    });
    site.api('/api/admin/leads').then(function (data) {
      if (!data.ok) return fail(data);
      site.say(document.querySelector('[data-summary] [data-k="unread"]'), String(data.unread));
      leads.set(data.leads);
    });
    site.api('/api/admin/intents').then(function (data) {
      if (!data.ok) return fail(data);
      var s = data.stats;
      site.say(document.querySelector('[data-intent-stats]'), '最近 ' + s.days + ' 天：' + s.total + ' 条，其中高意向 ' + s.hot + ' 条，平均分 ' + s.avg_score + '。');
      intents.set(data.intents);
    });
    site.api('/api/admin/users').then(function (data) { if (data.ok) users.set(data.users); else fail(data); });
    site.api('/api/admin/audit').then(function (data) { if (data.ok) audit.set(data.items); else fail(data); });
  }
  refresh();
})();
