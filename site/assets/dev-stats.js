// The developer statistics: figures, two day charts, the funnel, sources, counts and the
// newest events, from /api/dev/stats.
(function () {
  'use strict';
  var FUNNEL = { page_view: '打开页面', scan_start: '开始扫描', scan_done: '扫描完成', chat_ask: '提问',
    report: '生成报告', welcome_enter: '进入工作台', welcome_skip: '跳过引导' };
  function days(list) {
    return (list || []).slice().reverse().map(function (d) { return { label: String(d.d).slice(5), value: d.n }; });
  }
  function pairs(obj) {
    return Object.keys(obj || {}).map(function (k) { return { name: k, n: obj[k] }; });
  }
  site.api('/api/dev/stats').then(function (data) {
    var errorBox = document.querySelector('[data-stats-error]');
    if (!data.ok) { errorBox.hidden = false; site.say(errorBox, data.error || '读取失败，请刷新重试'); return; }
    document.querySelector('[data-stats]').hidden = false;
    var figures = { tokens: data.tokens, returning: data.returning, variant_a: data.variants.A, variant_b: data.variants.B };
    Object.keys(figures).forEach(function (k) { site.say(document.querySelector('[data-k="' + k + '"]'), String(figures[k])); });
    site.columnsChart(document.querySelector('[data-by-day]'), days(data.by_day));
    site.columnsChart(document.querySelector('[data-daily]'), days(data.daily));
    site.barsChart(document.querySelector('[data-funnel]'), data.funnel.map(function (p) { return { label: FUNNEL[p[0]] || p[0], value: p[1] }; }));
    var sources = site.sheet(document.querySelector('[data-sources]'), [
      { key: 'name', label: '来源' }, { key: 'n', label: '次数', num: true }], { empty: '还没有带 utm_source 的访问。' });
    sources.set(pairs(data.sources));
    var counts = site.sheet(document.querySelector('[data-counts]'), [
      { key: 'name', label: '事件' }, { key: 'n', label: '次数', num: true }], { empty: '还没有事件。' });
    counts.set(pairs(data.counts));
    var recent = site.sheet(document.querySelector('[data-recent]'), [
      { key: 'created_at', label: '时间' }, { key: 'event', label: '事件' }, { key: 'title', label: '页面或标题', wrap: true }], { empty: '还没有事件。' });
    recent.set(data.recent);
  });
})();
