/*
 * Turns a run's figures into rows of two tree widgets used as flat tables. The topic table is
 * updated in place, row k standing for topic k, so it can be refilled again and again during a
 * run; the document table is emptied and rebuilt on each call. Each fill function writes to fixed
 * column numbers and so needs a table made by its own builder. Nothing is kept here between calls:
 * the widgets hold all the state.
 */
#include "app/results_view.h"

#include <QHeaderView>
#include <QStringList>

#include "app/run_results.h"

namespace {

// Further documents are only counted, in one closing row, so the table never has more than 5001
// rows.
constexpr int32_t kDocumentRows = 5000;
constexpr int32_t kTopicsPerDocument = 3;

QTreeWidget* NewTable(QWidget* parent, const QStringList& columns) {
  auto* table = new QTreeWidget(parent);
  table->setColumnCount(static_cast<int>(columns.size()));
  table->setHeaderLabels(columns);
  table->setRootIsDecorated(false);
  // Lets Qt measure one row and reuse its height, which holds only while every row is a single
  // line of text.
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->header()->setStretchLastSection(true);
  table->setFocusPolicy(Qt::ClickFocus);  // out of the tab order, which stays the template's
  return table;
}

// Keeps the table's rows and replaces their texts, so a live update does not lose the scroll
// position or the selection.
void Resize(QTreeWidget* table, int rows) {
  while (table->topLevelItemCount() > rows) delete table->takeTopLevelItem(rows);
  while (table->topLevelItemCount() < rows) table->addTopLevelItem(new QTreeWidgetItem);
}

// Takes a fraction of one, not a percentage: 0.1234 becomes "12.3%".
QString Percent(double fraction) { return QString::number(100.0 * fraction, 'f', 1) + "%"; }

}  // namespace

QTreeWidget* NewTopicTable(QWidget* parent) {
  QTreeWidget* table =
      NewTable(parent, {QStringLiteral("主题"), QStringLiteral("占比"), QStringLiteral("主题词")});
  table->setObjectName(QStringLiteral("topics"));
  table->setColumnWidth(0, 40);
  table->setColumnWidth(1, 50);
  return table;
}

void ShowTopics(QTreeWidget* table, const torvane::RunSnapshot& snapshot,
                const torvane::IdMap& words) {
  const int topics = static_cast<int>(snapshot.topic_tokens.size());
  // The shares are relative to the sum over all topics: counts of 30, 50 and 20 show as 30.0%,
  // 50.0% and 20.0%.
  int64_t tokens = 0;
  for (int64_t t : snapshot.topic_tokens) tokens += t;
  Resize(table, topics);
  for (int k = 0; k < topics; ++k) {
    QTreeWidgetItem* item = table->topLevelItem(k);
    item->setText(0, QString::number(k));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // A snapshot without tokens shows 0.0% throughout instead of dividing by zero.
    item->setText(1, Percent(tokens > 0 ? static_cast<double>(snapshot.topic_tokens[k]) /
                                              static_cast<double>(tokens)
                                        : 0.0));
    QStringList list;
    // The word lists may be fewer than the topics; a topic without one gets an empty cell, which
    // also wipes the words of an earlier snapshot.
    if (static_cast<size_t>(k) < snapshot.top_words.size()) {
      for (int32_t id : snapshot.top_words[static_cast<size_t>(k)]) {
        auto word = words.find(id);
        list << (word != words.end() ? QString::fromStdString(word->second)
                                     : QStringLiteral("#%1").arg(id));
      }
    }
    item->setText(2, list.join(QLatin1Char(' ')));
    item->setToolTip(2, item->text(2));  // the column is narrower than ten words
  }
}

QTreeWidget* NewDocumentTable(QWidget* parent) {
  QTreeWidget* table =
      NewTable(parent, {QStringLiteral("文档"), QStringLiteral("主要主题（权重）")});
  table->setObjectName(QStringLiteral("documents"));
  table->setColumnWidth(0, 120);
  return table;
}

void ShowDocuments(QTreeWidget* table, const torvane::TopicModel& model,
                   const std::vector<std::string>& names) {
  // With 5200 new documents, 5000 get rows and the closing row reports the other 200.
  const int32_t shown = std::min(model.new_ndocs, kDocumentRows);
  // Deletes the old items, so selection does not survive a refill here, unlike in the topic table.
  table->clear();
  QList<QTreeWidgetItem*> items;
  for (int32_t m = 0; m < shown; ++m) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, static_cast<size_t>(m) < names.size()
                         ? QString::fromStdString(names[static_cast<size_t>(m)])
                         : QString::number(m + 1));
    QStringList topics;
    // A cell reads like "4 (37.5%), 0 (12.0%)", with topic numbers from 0 as in the topic table.
    for (const TopicWeight& t : TopTopicsOfNewDocument(model, m, kTopicsPerDocument)) {
      topics << QStringLiteral("%1 (%2)").arg(t.topic).arg(Percent(t.weight));
    }
    item->setText(1, topics.join(QStringLiteral(", ")));
    item->setToolTip(0, item->text(0));
    item->setToolTip(1, item->text(1));
    items << item;
  }
  if (model.new_ndocs > shown) {
    auto* more = new QTreeWidgetItem;
    more->setText(0, QStringLiteral("……另有 %1 篇").arg(model.new_ndocs - shown));
    items << more;
  }
  // The items have no owner until this call hands them to the table; adding them together spares
  // the view an insertion per row.
  table->addTopLevelItems(items);
}
