/*
 * Builds SVG markup for four charts as plain strings: topic sizes, the top words of one topic, a
 * documents by topics heatmap, and likelihood over iterations. A builder first settles its scale
 * from the counts or values it is given, then appends shapes to one string and returns it, so no
 * state passes between calls. Coordinates and sizes are printed by Fixed, while words and document
 * names go through HtmlText before they enter the markup. Topic and document numbers in the output
 * are positions in the report's vectors.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/html_parts.h"
#include "report/text_format.h"

namespace torvane::report {
namespace {

constexpr double kChartWidth = 960.0;

// A value that is not finite prints as 0, so that no "nan" or "inf" ends up in an SVG attribute.
// snprintf stops at the buffer's end, so an extremely large value is cut to 63 characters.
std::string Fixed(double value, int decimals = 2) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, std::isfinite(value) ? value : 0.0);
  return buffer;
}

}  // namespace

std::string TopicSizeChart(const Report& report) {
  const size_t topics = report.topics.size();
  // Starting at 1 keeps the division for the bar height defined when no topic holds a token.
  int64_t largest = 1;
  for (const TopicSummary& t : report.topics) largest = std::max(largest, t.tokens);
  const double height = 180.0;
  const double step = topics > 0 ? kChartWidth / static_cast<double>(topics) : kChartWidth;
  // Narrow bars stand without a gap: 300 topics give a step of 3.2, of which a gap would take
  // almost a third. With 100 topics the step is 9.6 and a bar is 8.6 wide.
  const double gap = step > 4 ? 1.0 : 0.0;
  std::string svg = "<svg id=\"topic-sizes\" class=\"chart\" viewBox=\"0 0 " + Fixed(kChartWidth) +
                    " " + Fixed(height + 20) + "\" width=\"" + Fixed(kChartWidth) + "\" height=\"" +
                    Fixed(height + 20) + "\" role=\"img\">";
  for (size_t k = 0; k < topics; ++k) {
    const TopicSummary& t = report.topics[k];
    // SVG y grows downwards, so a bar starts at height - h to stand on the base line. With a
    // largest topic of 400 tokens, one of 100 gets h = 45 and y = 135.
    const double h = height * static_cast<double>(t.tokens) / static_cast<double>(largest);
    svg += "<rect class=\"size-bar\" data-topic=\"" + std::to_string(k) + "\" x=\"" +
           Fixed(static_cast<double>(k) * step) + "\" y=\"" + Fixed(height - h) + "\" width=\"" +
           Fixed(std::max(step - gap, 0.5)) + "\" height=\"" + Fixed(h) + "\"><title>Topic " +
           std::to_string(k) + ": " + std::to_string(t.tokens) + " tokens</title></rect>";
  }
  // At 60 topics a label has 16 units of width; beyond that the numbers would run together, and
  // the bar's title still names its topic.
  if (topics <= 60) {
    for (size_t k = 0; k < topics; ++k) {
      svg += "<text class=\"axis\" x=\"" + Fixed((static_cast<double>(k) + 0.5) * step) +
             "\" y=\"" + Fixed(height + 14) + "\" text-anchor=\"middle\">" + std::to_string(k) +
             "</text>";
    }
  }
  svg += "</svg>";
  return svg;
}

std::string WordBars(const ReportInput& input, const TopicSummary& topic) {
  const double row = 16.0;
  const double label = 130.0;
  const double width = 300.0;
  double largest = 0.0;
  for (const WordScore& w : topic.top_words) largest = std::max(largest, w.probability);
  // With no words, or with zero probabilities throughout, 1 avoids a division by zero.
  if (largest <= 0) largest = 1.0;
  const double height = row * static_cast<double>(topic.top_words.size());
  std::string svg = "<svg class=\"word-chart\" viewBox=\"0 0 " + Fixed(label + width + 60) + " " +
                    Fixed(height) + "\" width=\"" + Fixed(label + width + 60) + "\" height=\"" +
                    Fixed(height) + "\">";
  for (size_t r = 0; r < topic.top_words.size(); ++r) {
    const WordScore& w = topic.top_words[r];
    const double y = row * static_cast<double>(r);
    // Bars are scaled to this topic's most probable word, so their lengths do not compare across
    // topics. If the largest is 0.08, a word at 0.02 gets 75 of the 300 units.
    const double bar = width * w.probability / largest;
    const std::string word = HtmlText(WordText(input, w.word));
    svg += "<text class=\"word-label\" x=\"" + Fixed(label - 4) + "\" y=\"" + Fixed(y + 12) +
           "\" text-anchor=\"end\">" + word + "</text>";
    svg += "<rect class=\"word-bar\" x=\"" + Fixed(label) + "\" y=\"" + Fixed(y + 2) +
           "\" width=\"" + Fixed(std::max(bar, 0.5)) + "\" height=\"" + Fixed(row - 4) +
           "\"><title>" + word + ": " + Number(w.probability) + "</title></rect>";
    // The value sits just right of its bar; the 60 units added to the chart's width make room for
    // it beside the longest one.
    svg += "<text class=\"value\" x=\"" + Fixed(label + bar + 4) + "\" y=\"" + Fixed(y + 12) +
           "\">" + Fixed(w.probability, 4) + "</text>";
  }
  svg += "</svg>";
  return svg;
}

std::string Heatmap(const ReportInput& input, const Report& report) {
  const size_t topics = report.topics.size();
  const size_t docs = std::min(kHeatmapDocuments, report.documents.size());
  // Above 960 topics a cell stays 1 unit wide and the chart outgrows kChartWidth. With 40 topics a
  // cell takes 24 units.
  const double cell = topics > 0 ? std::max(1.0, kChartWidth / static_cast<double>(topics)) : 1.0;
  // Rows get thinner as documents are added, which bounds the height: 60 rows take 720 units, 150
  // take 900, and 300 take 900 again.
  const double row = docs <= 60 ? 12.0 : docs <= 150 ? 6.0 : 3.0;
  const double width = cell * static_cast<double>(topics);
  std::string svg = "<svg id=\"heatmap\" class=\"chart\" viewBox=\"0 0 " + Fixed(width) + " " +
                    Fixed(row * static_cast<double>(docs)) + "\" width=\"" + Fixed(width) +
                    "\" height=\"" + Fixed(row * static_cast<double>(docs)) + "\" data-row=\"" +
                    Fixed(row) + "\">";
  // The counting below adds to what it finds, so this vector must be all zero at that point in
  // each row, also after it has been passed to ThetaRow.
  std::vector<int32_t> counts(topics, 0);
  std::vector<double> theta;
  for (size_t m = 0; m < docs; ++m) {
    ThetaRow(input, report.alpha_sum, m, counts, theta);
    svg += "<g class=\"heat-row\" data-doc=\"" + std::to_string(m) + "\" data-len=\"" +
           std::to_string(report.documents[m].length) + "\" transform=\"translate(0," +
           Fixed(row * static_cast<double>(m)) + ")\"><title>" + HtmlText(DocumentName(input, m)) +
           "</title>";
    svg += "<rect class=\"heat-back\" x=\"0\" y=\"0\" width=\"" + Fixed(width) + "\" height=\"" +
           Fixed(row) + "\"/>";
    for (int32_t k : input.doc_topics[m]) ++counts[static_cast<size_t>(k)];
    for (size_t k = 0; k < topics; ++k) {
      // A topic without tokens in this document leaves the background visible, so the markup grows
      // with the topics a document uses and not with documents times topics.
      if (counts[k] == 0) continue;
      // Opacity starts at 0.08 to keep tiny shares visible and reaches 1 at a share of about 0.61;
      // a share of 0.4 gives 0.68.
      svg += "<rect class=\"heat-cell\" data-k=\"" + std::to_string(k) + "\" data-w=\"" +
             Number(theta[k]) + "\" x=\"" + Fixed(cell * static_cast<double>(k)) +
             "\" y=\"0\" width=\"" + Fixed(cell) + "\" height=\"" + Fixed(row) +
             "\" fill-opacity=\"" + Fixed(std::min(1.0, 0.08 + 1.5 * theta[k]), 3) + "\"/>";
    }
    // Clears just the entries this document touched, at a cost of its length instead of the number
    // of topics.
    for (int32_t k : input.doc_topics[m]) counts[static_cast<size_t>(k)] = 0;
    svg += "</g>";
  }
  svg += "</svg>";
  return svg;
}

std::string LikelihoodChart(const std::vector<LikelihoodPoint>& points) {
  if (points.empty()) return "";
  double low = points[0].value;
  double high = points[0].value;
  int32_t first = points[0].iteration;
  int32_t last = points[0].iteration;
  // The range spans both series, so training and held-out values share one pair of axes.
  // Iterations get a minimum and maximum too, as the points need not come in order.
  for (const LikelihoodPoint& p : points) {
    low = std::min(low, p.value);
    high = std::max(high, p.value);
    first = std::min(first, p.iteration);
    last = std::max(last, p.iteration);
  }
  // A flat curve would make y divide by almost nothing; half a unit on both sides puts it at mid
  // height.
  if (high - low < 1e-9) {
    high += 0.5;
    low -= 0.5;
  }
  const double left = 70.0;
  const double top = 10.0;
  const double width = kChartWidth - left - 20.0;
  const double height = 260.0;
  // When all points have the same iteration there is no span to divide by, and they go to the
  // middle of the axis, 70 + 870 / 2 = 505.
  const auto x = [&](int32_t iteration) {
    return left + (last > first ? width * (iteration - first) / static_cast<double>(last - first)
                                : width / 2);
  };
  const auto y = [&](double value) { return top + height * (high - value) / (high - low); };
  std::string svg = "<svg id=\"likelihood\" class=\"chart\" viewBox=\"0 0 " + Fixed(kChartWidth) +
                    " " + Fixed(height + 50) + "\" width=\"" + Fixed(kChartWidth) + "\" height=\"" +
                    Fixed(height + 50) + "\">";
  svg += "<line class=\"axis-line\" x1=\"" + Fixed(left) + "\" y1=\"" + Fixed(top + height) +
         "\" x2=\"" + Fixed(left + width) + "\" y2=\"" + Fixed(top + height) + "\"/>";
  svg += "<line class=\"axis-line\" x1=\"" + Fixed(left) + "\" y1=\"" + Fixed(top) + "\" x2=\"" +
         Fixed(left) + "\" y2=\"" + Fixed(top + height) + "\"/>";
  svg += "<text class=\"axis\" x=\"" + Fixed(left - 6) + "\" y=\"" + Fixed(top + 10) +
         "\" text-anchor=\"end\">" + Fixed(high, 3) + "</text>";
  svg += "<text class=\"axis\" x=\"" + Fixed(left - 6) + "\" y=\"" + Fixed(top + height) +
         "\" text-anchor=\"end\">" + Fixed(low, 3) + "</text>";
  svg += "<text class=\"axis\" x=\"" + Fixed(left) + "\" y=\"" + Fixed(top + height + 18) + "\">" +
         std::to_string(first) + "</text>";
  svg += "<text class=\"axis\" x=\"" + Fixed(left + width) + "\" y=\"" + Fixed(top + height + 18) +
         "\" text-anchor=\"end\">" + std::to_string(last) + "</text>";
  svg += "<text class=\"axis\" x=\"" + Fixed(left + width / 2) + "\" y=\"" +
         Fixed(top + height + 36) + "\" text-anchor=\"middle\">iteration</text>";
  for (const bool held_out : {false, true}) {
    std::vector<const LikelihoodPoint*> series;
    for (const LikelihoodPoint& p : points) {
      if (p.held_out == held_out) series.push_back(&p);
    }
    if (series.empty()) continue;
    svg += "<text class=\"axis legend" + std::string(held_out ? " held-out" : "") + "\" x=\"" +
           Fixed(left + width - 4) + "\" y=\"" + Fixed(top + (held_out ? 30 : 14)) +
           "\" text-anchor=\"end\">" + (held_out ? "held-out (inference)" : "training") + "</text>";
    // Rounding up keeps the drawn points within kCurvePoints: 2000 points give a stride of 1,
    // while 2001 give 2 and draw 1001. The first point is drawn in any case, the last one only if
    // its index is a multiple of the stride.
    const size_t stride = (series.size() + kCurvePoints - 1) / kCurvePoints;
    std::string line =
        "<polyline class=\"ll-line" + std::string(held_out ? " held-out" : "") + "\" points=\"";
    // Kept apart from the line and appended after it, because SVG paints in document order and the
    // dots belong on top.
    std::string dots;
    for (size_t i = 0; i < series.size(); i += stride) {
      const std::string px = Fixed(x(series[i]->iteration));
      const std::string py = Fixed(y(series[i]->value));
      line += px + "," + py + " ";
      dots += "<circle class=\"ll-point" + std::string(held_out ? " held-out" : "") + "\" cx=\"" +
              px + "\" cy=\"" + py + "\" r=\"2.5\"><title>" + (held_out ? "held-out, " : "") +
              "iteration " + std::to_string(series[i]->iteration) + ": " +
              Fixed(series[i]->value, 6) + "</title></circle>";
    }
    line += "\"/>";
    svg += line + dots;
  }
  svg += "</svg>";
  return svg;
}

}  // namespace torvane::report
