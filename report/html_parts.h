// Pieces of index.html: the SVG charts, drawn here so that the page needs nothing but itself,
// and the page's style and script.
#ifndef TORVANE_REPORT_HTML_PARTS_H_
#define TORVANE_REPORT_HTML_PARTS_H_

#include <string>

#include "report/report.h"

namespace torvane::report {

// Documents drawn in the heatmap, and listed in the page's document table.
inline constexpr size_t kHeatmapDocuments = 300;
inline constexpr size_t kTableDocuments = 1000;
// Points of one likelihood series drawn at most; longer runs are thinned evenly.
inline constexpr size_t kCurvePoints = 2000;

// One <rect class="size-bar"> per topic.
std::string TopicSizeChart(const Report& report);
// One <rect class="word-bar"> and one <text class="word-label"> per top word.
std::string WordBars(const ReportInput& input, const TopicSummary& topic);
// The first documents x topics: one <g class="heat-row"> per document, one <rect
// class="heat-cell"> per topic the document holds tokens of.
std::string Heatmap(const ReportInput& input, const Report& report);
// One <polyline class="ll-line"> per series and one <circle class="ll-point"> per drawn
// point; empty when there are no points.
std::string LikelihoodChart(const std::vector<LikelihoodPoint>& points);

extern const char* const kPageStyle;
// Runs first: records every script error, failed load and blocked request in the page (the
// data-errors attribute of <html>), where a test can read it.
extern const char* const kErrorWatch;
// Sortable tables and the heatmap's order; sets data-ready on <html> when done.
extern const char* const kPageScript;

}  // namespace torvane::report

#endif  // TORVANE_REPORT_HTML_PARTS_H_
