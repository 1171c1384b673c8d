/*
 * Collects a run's figures and paints them as one line. The methods that change the state only
 * schedule a repaint with update(), so several calls between two paints cost one. Each paint works
 * out the range and scale afresh from the stored points. The horizontal scale runs from the first
 * point to the last, so iterations have to be added in ascending order.
 */
#include "app/likelihood_chart.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// A long run keeps every figure it gives (a few per second at most), but the line is drawn
// through at most this many of them, evenly spread.
constexpr size_t kMostDrawn = 2000;

}  // namespace

LikelihoodChart::LikelihoodChart(QWidget* parent) : QWidget(parent) {
  // Tells Qt not to erase the background first; in return paintEvent has to cover the whole
  // widget, which its fillRect does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void LikelihoodChart::Clear() {
  points_.clear();
  update();
}

void LikelihoodChart::AddPoint(int iteration, double value) {
  // A single infinity or NaN would upset the range that places all the points.
  if (!std::isfinite(value)) return;
  points_.emplace_back(iteration, value);
  update();
}

void LikelihoodChart::SetTitle(const QString& title) {
  title_ = title;
  update();
}

void LikelihoodChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));

  const QFontMetrics metrics(font());
  const int line = metrics.height();
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRect(4, 2, width() - 8, line), Qt::AlignLeft | Qt::AlignVCenter, title_);
  if (points_.empty()) return;

  double low = points_.front().y();
  double high = low;
  for (const QPointF& p : points_) {
    low = std::min(low, p.y());
    high = std::max(high, p.y());
  }
  const double first = points_.front().x();
  const double last = points_.back().x();
  const QString high_text = QString::number(high, 'f', 4);
  const QString low_text = QString::number(low, 'f', 4);
  const int margin =
      std::max(metrics.horizontalAdvance(high_text), metrics.horizontalAdvance(low_text)) + 8;
  // Keeps room for the title above and the iteration numbers below. In a tiny widget the size can
  // turn negative, which the next check catches.
  const QRectF plot(margin, line + 6, width() - margin - 8, height() - 2 * line - 12);
  if (plot.width() < 4 || plot.height() < 4) return;

  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  painter.drawLine(plot.bottomLeft(), plot.topLeft());
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRectF(0, plot.top() - line / 2.0, margin - 4, line),
                   Qt::AlignRight | Qt::AlignVCenter, high_text);
  painter.drawText(QRectF(0, plot.bottom() - line / 2.0, margin - 4, line),
                   Qt::AlignRight | Qt::AlignVCenter, low_text);
  painter.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), line),
                   Qt::AlignLeft | Qt::AlignTop, QString::number(static_cast<int>(first)));
  painter.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), line),
                   Qt::AlignRight | Qt::AlignTop, QString::number(static_cast<int>(last)));

  // One iteration, or equal values, would make a span of 0 and a division by it; with 1 such
  // points sit on the left or bottom edge.
  const double x_span = last > first ? last - first : 1.0;
  const double y_span = high > low ? high - low : 1.0;
  auto place = [&](const QPointF& p) {
    // Pixel rows grow downward, so the height is taken off the bottom: with a range of -9 to -7,
    // -8 lands halfway up.
    return QPointF(plot.left() + (p.x() - first) / x_span * plot.width(),
                   plot.bottom() - (p.y() - low) / y_span * plot.height());
  };
  // 5000 points give a step of 5000 / 2000 + 1 = 3, which draws indexes 0, 3, 6 and so on.
  const size_t step = points_.size() > kMostDrawn ? points_.size() / kMostDrawn + 1 : 1;
  QPainterPath path(place(points_.front()));
  for (size_t i = step; i < points_.size(); i += step) path.lineTo(place(points_[i]));
  // The step may jump over the newest point, so it is added to end the line there.
  path.lineTo(place(points_.back()));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
  painter.drawPath(path);
}
