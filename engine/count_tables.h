// Sizing and rebuilding the trained count tables, shared by the set-ups of estimation,
// continued estimation and inference. Internal to the engine.
#ifndef TORVANE_ENGINE_COUNT_TABLES_H_
#define TORVANE_ENGINE_COUNT_TABLES_H_

#include "engine/topic_model.h"

namespace torvane::internal {

inline constexpr char kNoMemoryForTables[] = "Not enough memory for the count tables!\n";

// True when ntopics can size the tables; otherwise prints a line naming the value.
bool TopicCountUsable(const TopicModel& model);

// True when the trained count tables fit in memory, with theta and phi as well when
// `with_distributions`; otherwise prints how much they need and how much there is.
bool TrainedTablesFit(const TopicModel& model, bool with_distributions);

// The same for the inference count tables of `new_docs` documents over `new_words` local words
// (new_theta and new_phi are not materialised by a run).
bool InferenceTablesFit(const TopicModel& model, int32_t new_docs, int32_t new_words);

// word_topic_count (V x K), doc_topic_count (M x K), topic_total (K) and doc_total (M), all 0,
// from the model's nwords, ndocs and ntopics. Throws std::bad_alloc or std::length_error when
// the tables do not fit in memory.
void SizeTrainedTables(TopicModel& model);

// Counts the loaded assignments into freshly sized trained tables. 0 on success; 1 after one
// line naming the document when train_corpus or assignments do not match ndocs, nwords and
// ntopics (a missing document, a row of another length, an id or topic out of range); the
// tables are then not to be used. Throws as SizeTrainedTables.
int RebuildTrainedCounts(TopicModel& model);

// The tables one set of documents is counted into (the trained ones, or the new data's).
struct CountTables {
  Table<int32_t>& word_counts;  // word x topic
  Table<int32_t>& doc_counts;   // doc x topic
  std::vector<int32_t>& topic_total;
  std::vector<int32_t>& doc_total;
};

// Draws a uniform initial topic for every token of docs[0 .. ndocs - 1] into `assignments` and
// counts it into `tables` (sized, all 0, word rows indexed by the documents' ids): one Random15
// draw per token, documents in order and tokens in order, so a fixed seed gives the same
// initial state. Throws std::bad_alloc when the rows of `assignments` do not fit.
void DrawInitialTopics(const std::vector<std::unique_ptr<CorpusDocument>>& docs, int32_t ndocs,
                       int32_t topic_count, std::vector<std::vector<int32_t>>& assignments,
                       const CountTables& tables);

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_COUNT_TABLES_H_
