// The tables below the log pane: each topic's share of the tokens and top words (live during a
// run, final after it), and an inference run's new documents with their heaviest topics.
#ifndef TORVANE_APP_RESULTS_VIEW_H_
#define TORVANE_APP_RESULTS_VIEW_H_

#include <QTreeWidget>
#include <string>
#include <vector>

#include "corpus/word_map_file.h"
#include "engine/run_snapshot.h"
#include "engine/topic_model.h"

// Columns 主题 (topic number, from 0 as in the saved files), 占比 (share of tokens), 主题词.
QTreeWidget* NewTopicTable(QWidget* parent);
// Rows of the snapshot's topics; words missing from `words` show as their ids.
void ShowTopics(QTreeWidget* table, const torvane::RunSnapshot& snapshot,
                const torvane::IdMap& words);

// Columns 文档 (its name, else its number from 1) and 主要主题.
QTreeWidget* NewDocumentTable(QWidget* parent);
// One row per new document of an inference run, up to a limit that keeps the view quick.
void ShowDocuments(QTreeWidget* table, const torvane::TopicModel& model,
                   const std::vector<std::string>& names);

#endif  // TORVANE_APP_RESULTS_VIEW_H_
