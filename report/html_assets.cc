/*
 * Holds the fixed text of the report page: its style sheet, a script that records page errors, and
 * a script that sorts tables and reorders the heat map. The style and the scripts find elements by
 * class, id and data attribute, so those names must agree with the markup. Both scripts leave
 * their outcome as attributes on the root element. The raw literals keep quotes and backslashes as
 * written, but their text must not contain a closing parenthesis directly followed by a double
 * quote.
 */
#include "report/html_parts.h"

namespace torvane::report {

// The sorted-up and sorted-down classes are set by sortTable in kPageScript, and the arrows follow
// from them. The sticky header cells stay in view while a table scrolls inside a .scroll box.
const char* const kPageStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 0 auto; padding: 0 16px 40px; max-width: 1200px; color: #222; }
h1 { font-size: 22px; margin: 18px 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; }
h3 { font-size: 14px; margin: 0 0 4px; }
.facts { color: #555; }
.chart { display: block; max-width: 100%; height: auto; }
.size-bar { fill: #3b6ea5; }
.word-bar { fill: #5a9bd5; }
.word-label, .value, .axis { font-size: 11px; fill: #333; }
.heat-back { fill: #f4f6f9; }
.heat-cell { fill: #1f4e8c; }
.ll-line { fill: none; stroke: #3b6ea5; stroke-width: 1.5; }
.ll-line.held-out { stroke: #c0504d; }
.ll-point { fill: #3b6ea5; }
.ll-point.held-out { fill: #c0504d; }
.axis-line { stroke: #888; }
.legend { fill: #3b6ea5; }
.legend.held-out { fill: #c0504d; }
.cards { display: flex; flex-wrap: wrap; gap: 12px; }
.topic-card { border: 1px solid #ddd; border-radius: 4px; padding: 8px; width: 520px; }
.rep-docs { margin: 4px 0 0; padding-left: 22px; font-size: 12px; }
table { border-collapse: collapse; font-size: 12px; }
th, td { border: 1px solid #ddd; padding: 2px 6px; text-align: right; }
td.text, th.text { text-align: left; }
th { background: #eef2f7; cursor: pointer; user-select: none; position: sticky; top: 0; }
th.sorted-up::after { content: " \25B2"; }
th.sorted-down::after { content: " \25BC"; }
.scroll { max-height: 520px; overflow: auto; }
.note { color: #666; font-size: 12px; }
)";

// Collects errors in data-errors on the root element, joined by ' | '. Listeners hear only what
// happens after they are added, so this has to run ahead of whatever it is to watch. The `true`
// asks for the capture phase: load errors of elements do not bubble and would not reach window
// otherwise. They are told from script errors by having an element as target.
const char* const kErrorWatch = R"(
(function () {
  var root = document.documentElement;
  function record(text) {
    var list = root.getAttribute('data-errors');
    root.setAttribute('data-errors', (list ? list + ' | ' : '') + text);
  }
  window.addEventListener('error', function (e) {
    if (e.target && e.target !== window && e.target.tagName) {
      record('failed to load ' + e.target.tagName);
    } else {
      record('script error: ' + e.message);
    }
  }, true);
  window.addEventListener('unhandledrejection', function (e) { record('rejection: ' + e.reason); });
  document.addEventListener('securitypolicyviolation', function (e) {
    record('blocked: ' + e.blockedURI);
  });
})();
)";

// Looks up its elements at once, so it must run after the tables and the heat map are in the page.
// A first click on a header sorts upwards and the next one downwards, by data-v as a number where
// present, else by text. A heat map row without a cell for the chosen topic gets alpha / (length +
// alphaSum), as ThetaRow does for a zero count: 0.1 / (95 + 5) = 0.001. An empty choice weighs all
// rows 0, which restores document order. data-ready is set last, so an exception earlier in the
// function leaves it unset.
const char* const kPageScript = R"(
(function () {
  function cellValue(cell) {
    var v = cell.getAttribute('data-v');
    return v !== null ? parseFloat(v) : cell.textContent;
  }
  function sortTable(table, column, header) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var up = !header.classList.contains('sorted-up');
    var headers = table.tHead.rows[0].cells;
    for (var i = 0; i < headers.length; ++i) headers[i].classList.remove('sorted-up', 'sorted-down');
    header.classList.add(up ? 'sorted-up' : 'sorted-down');
    rows.sort(function (a, b) {
      var x = cellValue(a.cells[column]), y = cellValue(b.cells[column]);
      var order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
      return up ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  }
  document.querySelectorAll('table.sortable').forEach(function (table) {
    var headers = table.tHead.rows[0].cells;
    for (var i = 0; i < headers.length; ++i) {
      (function (column, header) {
        header.addEventListener('click', function () { sortTable(table, column, header); });
      })(i, headers[i]);
    }
  });

  var heatmap = document.getElementById('heatmap');
  var choice = document.getElementById('heat-sort');
  if (heatmap && choice) {
    var alpha = JSON.parse(document.getElementById('topic-alpha').textContent);
    var alphaSum = alpha.reduce(function (a, b) { return a + b; }, 0);
    var rowHeight = parseFloat(heatmap.getAttribute('data-row'));
    var rows = Array.prototype.slice.call(heatmap.querySelectorAll('g.heat-row'));
    function weight(row, topic) {
      var cell = row.querySelector('rect.heat-cell[data-k="' + topic + '"]');
      if (cell) return parseFloat(cell.getAttribute('data-w'));
      return alpha[topic] / (parseFloat(row.getAttribute('data-len')) + alphaSum);
    }
    function order() {
      var topic = choice.value;
      var keyed = rows.map(function (row) {
        return { row: row, doc: parseInt(row.getAttribute('data-doc'), 10),
                 w: topic === '' ? 0 : weight(row, parseInt(topic, 10)) };
      });
      keyed.sort(function (a, b) { return b.w - a.w || a.doc - b.doc; });
      keyed.forEach(function (entry, place) {
        entry.row.setAttribute('transform', 'translate(0,' + place * rowHeight + ')');
      });
    }
    choice.addEventListener('change', order);
  }
  document.documentElement.setAttribute('data-ready', '1');
})();
)";

}  // namespace torvane::report
