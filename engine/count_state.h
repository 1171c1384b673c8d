// The counts of collapsed Gibbs sampling over one set of documents: a topic for every token and
// the tables that count them. A model holds one for its training corpus and one for the new
// documents of an inference, which are sampled against the trained one without changing it.
#ifndef TORVANE_ENGINE_COUNT_STATE_H_
#define TORVANE_ENGINE_COUNT_STATE_H_

#include <cstdint>
#include <vector>

#include "util/table.h"

namespace torvane {

struct CountState {
  // All tables sized for `docs` documents over `words` word rows and `topics` topics, every
  // count 0; the assignments are left as they are. Throws std::bad_alloc or std::length_error
  // when the tables do not fit in memory.
  void Size(int32_t docs, int32_t words, int32_t topics);
  // Everything released.
  void Clear();

  std::vector<std::vector<int32_t>> assignments;  // one row per document, one topic per token
  Table<int32_t> word_topic_count;                // word x topic: tokens of word w in topic k
  Table<int32_t> doc_topic_count;                 // doc x topic: tokens of document m in topic k
  std::vector<int32_t> topic_total;               // per topic: its tokens
  std::vector<int32_t> doc_total;                 // per document: its tokens
};

}  // namespace torvane

#endif  // TORVANE_ENGINE_COUNT_STATE_H_
