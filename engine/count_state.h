// The counts of collapsed Gibbs sampling over one set of documents: a topic for every token and
// the tables that count them. A model holds one for its training corpus and one for the new
// documents of an inference, which are sampled against the trained one without changing it.
#ifndef TORVANE_ENGINE_COUNT_STATE_H_
#define TORVANE_ENGINE_COUNT_STATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/table.h"

namespace torvane {

// Whether a count state keeps a dense row of K counts per document. The samplers that read a
// document's counts only while they visit it count them from its topics then, and a state for
// them keeps no rows: at K = 1000 a row is 4 KB, far more than the document's own tokens.
enum class DocumentRows { kDense, kNone };

struct CountState {
  // All tables sized for `docs` documents over `words` word rows and `topics` topics, every
  // count 0; with DocumentRows::kNone no document x topic table. The assignments are left as
  // they are. Throws std::bad_alloc or std::length_error when the tables do not fit in memory.
  void Size(int32_t docs, int32_t words, int32_t topics, DocumentRows rows = DocumentRows::kDense);
  // Everything released.
  void Clear();
  // True when doc_topic_count holds a row for every document (always, with no documents).
  bool has_document_rows() const {
    return static_cast<size_t>(doc_topic_count.rows()) == doc_total.size();
  }

  std::vector<std::vector<int32_t>> assignments;  // one row per document, one topic per token
  Table<int32_t> word_topic_count;                // word x topic: tokens of word w in topic k
  // doc x topic: tokens of document m in topic k; empty when the state keeps no document rows
  // (DocumentCounts then gives a document's counts from its topics).
  Table<int32_t> doc_topic_count;
  std::vector<int32_t> topic_total;  // per topic: its tokens
  std::vector<int32_t> doc_total;    // per document: its tokens
};

// Counts `length` topics (each in 0 .. K - 1) into a row of K counts.
inline void AddTopicCounts(const int32_t* topics, int32_t length, int32_t* row) {
  for (int32_t n = 0; n < length; ++n) ++row[topics[n]];
}

// Back to 0 the entries of a row that `length` topics were counted into, in O(length).
inline void ClearTopicCounts(const int32_t* topics, int32_t length, int32_t* row) {
  for (int32_t n = 0; n < length; ++n) row[topics[n]] = 0;
}

// One document's K topic counts at a time, for whatever reads a state's documents in turn
// (theta, the likelihood, the prior fit, a live view): the state's own row when it keeps rows,
// otherwise a scratch row counted from the document's topics in O(its length) and cleared when
// the next document is asked for. Topics outside 0 .. K - 1 are not counted.
class DocumentCounts {
 public:
  // Throws std::bad_alloc when the scratch row cannot be had.
  DocumentCounts(const CountState& state, int32_t topics);

  // Document m's counts (0 <= m < the state's documents), K values, valid until the next call.
  const int32_t* Row(int32_t m);
  // The topics of the row Row last gave whose count is above 0, in ascending order.
  const std::vector<int32_t>& Topics();

 private:
  const CountState& state_;
  int32_t topic_count_;
  const int32_t* row_ = nullptr;
  std::vector<int32_t> scratch_;  // K, when the state keeps no rows
  std::vector<int32_t> filled_;   // the topics counted into scratch_, as first met
  std::vector<int32_t> present_;  // Topics()
  bool present_ready_ = false;
};

}  // namespace torvane

#endif  // TORVANE_ENGINE_COUNT_STATE_H_
