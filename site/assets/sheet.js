// Tables of the administration pages: click a heading to sort, type to filter, a row class
// for marking rows. Cells are always set as text.
(function () {
  'use strict';
  function compare(a, b) {
    if (typeof a === 'number' && typeof b === 'number') return a - b;
    return String(a === null || a === undefined ? '' : a).localeCompare(String(b === null || b === undefined ? '' : b), 'zh-CN');
  }
  // columns: [{key, label, num, wrap, tight (no line breaks), sortable, render(row) -> Node or
  // text}]; options: {rowClass(row),
  // order(a, b) for rows with equal sort keys, filter(row) for extra filters}.
  function sheet(target, columns, options) {
    options = options || {};
    var rows = [];
    var sortKey = null;
    var sortDir = 1;
    var query = '';
    var table = site.el('table', { class: 'sheet' });
    var head = site.el('tr');
    var body = site.el('tbody');
    var empty = site.el('p', { class: 'small', text: options.empty || '暂无数据。' });
    columns.forEach(function (col) {
      var th = site.el('th', { scope: 'col' });
      if (col.sortable === false) {
        th.textContent = col.label;
      } else {
        var btn = site.el('button', { type: 'button', text: col.label });
        btn.addEventListener('click', function () {
          sortDir = sortKey === col.key ? -sortDir : (col.num ? -1 : 1);
          sortKey = col.key;
          draw();
        });
        th.appendChild(btn);
      }
      col.th = th;
      head.appendChild(th);
    });
    table.appendChild(site.el('thead', {}, [head]));
    table.appendChild(body);
    target.textContent = '';
    target.appendChild(site.el('div', { class: 'scroll' }, [table]));
    target.appendChild(empty);
    function matches(row) {
      if (options.filter && !options.filter(row)) return false;
      if (!query) return true;
      return columns.some(function (col) { return String(row[col.key] === undefined ? '' : row[col.key]).toLowerCase().indexOf(query) >= 0; });
    }
    function draw() {
      var shown = rows.filter(matches);
      shown.sort(function (a, b) {
        var first = options.order ? options.order(a, b) : 0;
        if (first) return first;
        return sortKey ? sortDir * compare(a[sortKey], b[sortKey]) : 0;
      });
      columns.forEach(function (col) {
        if (col.key === sortKey) col.th.setAttribute('aria-sort', sortDir > 0 ? 'ascending' : 'descending');
        else col.th.removeAttribute('aria-sort');
      });
      body.textContent = '';
      shown.forEach(function (row) {
        var tr = site.el('tr', options.rowClass ? { class: options.rowClass(row) } : {});
        columns.forEach(function (col) {
          var value = col.render ? col.render(row) : row[col.key];
          var td = site.el('td', { class: col.num ? 'num' : col.wrap ? 'wrap' : col.tight ? 'tight' : '' });
          if (value instanceof Node) td.appendChild(value);
          else td.textContent = value === null || value === undefined ? '' : String(value);
          tr.appendChild(td);
        });
        body.appendChild(tr);
      });
      empty.hidden = shown.length > 0;
      table.hidden = shown.length === 0;
    }
    return {
      set: function (list) { rows = list || []; draw(); },
      search: function (text) { query = String(text || '').trim().toLowerCase(); draw(); },
      redraw: draw
    };
  }
  // Vertical bars: items [{label, value}], oldest first.
  function columnsChart(target, items) {
    target.textContent = '';
    var max = Math.max.apply(null, [1].concat(items.map(function (i) { return i.value; })));
    var chart = site.el('div', { class: 'chart', role: 'img', 'aria-label': items.map(function (i) { return i.label + ' ' + i.value; }).join('，') });
    items.forEach(function (i) {
      var bar = site.el('i');
      bar.style.height = Math.round(i.value / max * 100) + '%';
      chart.appendChild(site.el('div', {}, [site.el('b', { text: String(i.value) }), bar, site.el('span', { text: i.label })]));
    });
    if (!items.length) chart.appendChild(site.el('p', { class: 'small', text: '暂无数据。' }));
    target.appendChild(chart);
  }
  // Horizontal bars: items [{label, value}] in the order given.
  function barsChart(target, items) {
    target.textContent = '';
    var max = Math.max.apply(null, [1].concat(items.map(function (i) { return i.value; })));
    var grid = site.el('div', { class: 'hbars' });
    items.forEach(function (i) {
      var fill = site.el('i');
      fill.style.width = Math.round(i.value / max * 100) + '%';
      grid.appendChild(site.el('span', { text: i.label }));
      grid.appendChild(site.el('div', { class: 'tr-bar' }, [fill]));
      grid.appendChild(site.el('span', { class: 'tr-num', text: String(i.value) }));
    });
    if (!items.length) grid.appendChild(site.el('p', { class: 'small', text: '暂无数据。' }));
    target.appendChild(grid);
  }
  site.sheet = sheet;
  site.columnsChart = columnsChart;
  site.barsChart = barsChart;
})();
