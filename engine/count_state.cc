/*
 * Sizes and frees the sampler's count tables, and gives per-document topic counts whether or not a
 * document matrix is kept. Without one, DocumentCounts recounts a document from its assignments
 * into one shared scratch row, so the next Row call overwrites the previous result.
 */
#include "engine/count_state.h"

#include <algorithm>
#include <cstddef>

namespace torvane {

void CountState::Size(int32_t docs, int32_t words, int32_t topics, DocumentRows rows) {
  const int32_t doc_rows = docs > 0 ? docs : 0;
  word_topic_count.Assign(words, topics);
  if (rows == DocumentRows::kDense) {
    doc_topic_count.Assign(doc_rows, topics);
  } else {
    doc_topic_count.Clear();
  }
  topic_total.assign(static_cast<size_t>(topics), 0);
  doc_total.assign(static_cast<size_t>(doc_rows), 0);
}

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
void CountState::Clear() {
  std::vector<std::vector<int32_t>>().swap(assignments);
  word_topic_count.Clear();
  doc_topic_count.Clear();
  std::vector<int32_t>().swap(topic_total);
  std::vector<int32_t>().swap(doc_total);
}

DocumentCounts::DocumentCounts(const CountState& state, int32_t topics)
    : state_(state), topic_count_(topics > 0 ? topics : 0) {
  if (!state_.has_document_rows()) scratch_.assign(static_cast<size_t>(topic_count_), 0);
}

const int32_t* DocumentCounts::Row(int32_t m) {
  present_.clear();
  present_ready_ = false;
  if (state_.has_document_rows()) {
    row_ = state_.doc_topic_count[m];
    return row_;
  }
  // The last document's entries are back to 0 first.
  int32_t* scratch = scratch_.data();
  // Resets just the topics the last document used, not all topic_count_ entries.
  for (int32_t k : filled_) scratch[k] = 0;
  filled_.clear();
  for (int32_t k : state_.assignments[static_cast<size_t>(m)]) {
    if (k < 0 || k >= topic_count_) continue;
    // Lists a topic at its first count only: assignments 2, 0, 2 leave filled_ as {2, 0}, which
    // Topics sorts to {0, 2}.
    if (scratch[k]++ == 0) filled_.push_back(k);
  }
  row_ = scratch;
  return row_;
}

const std::vector<int32_t>& DocumentCounts::Topics() {
  if (present_ready_) return present_;
  present_.clear();
  // No Row call yet: the list is empty and is not marked ready.
  if (row_ == nullptr) return present_;
  if (state_.has_document_rows()) {
    for (int32_t k = 0; k < topic_count_; ++k) {
      if (row_[k] > 0) present_.push_back(k);
    }
  } else {
    present_ = filled_;
    std::sort(present_.begin(), present_.end());
  }
  present_ready_ = true;
  return present_;
}

}  // namespace torvane
