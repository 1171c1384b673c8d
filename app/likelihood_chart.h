// The log-likelihood per token against the iteration, painted as a line with its range: how the
// run converges. A plain widget, so the dialog needs no charting library.
#ifndef TORVANE_APP_LIKELIHOOD_CHART_H_
#define TORVANE_APP_LIKELIHOOD_CHART_H_

#include <QPointF>
#include <QString>
#include <QWidget>
#include <vector>

class LikelihoodChart : public QWidget {
  Q_OBJECT

 public:
  explicit LikelihoodChart(QWidget* parent = nullptr);

  void Clear();
  // One figure of the run; a figure that is no finite number is left out.
  void AddPoint(int iteration, double value);
  // Drawn above the line: what the figure is (the training or the held-out likelihood).
  void SetTitle(const QString& title);

  // (iteration, value) in the order added.
  const std::vector<QPointF>& points() const { return points_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QPointF> points_;
  QString title_;
};

#endif  // TORVANE_APP_LIKELIHOOD_CHART_H_
