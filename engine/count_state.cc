#include "engine/count_state.h"

#include <cstddef>

namespace torvane {

void CountState::Size(int32_t docs, int32_t words, int32_t topics) {
  const int32_t doc_rows = docs > 0 ? docs : 0;
  word_topic_count.Assign(words, topics);
  doc_topic_count.Assign(doc_rows, topics);
  topic_total.assign(static_cast<size_t>(topics), 0);
  doc_total.assign(static_cast<size_t>(doc_rows), 0);
}

void CountState::Clear() {
  std::vector<std::vector<int32_t>>().swap(assignments);
  word_topic_count.Clear();
  doc_topic_count.Clear();
  std::vector<int32_t>().swap(topic_total);
  std::vector<int32_t>().swap(doc_total);
}

}  // namespace torvane
