/*
 * Measures a running model between sweeps: likelihood per token, tokens per topic and each topic's
 * top words, with the time this took. TakeRunSnapshot picks the trained or the new documents'
 * state for the first two, while the top words come from the trained counts in both modes. The
 * model is passed as const, and the two helpers here return empty lists or zero totals when the
 * tables hold fewer entries than the model's sizes call for.
 */
#include "engine/run_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "engine/likelihood_model.h"

namespace torvane {
namespace {

// Each topic's `limit` most frequent words in one pass over the word x topic counts: a small
// min-heap per topic, whose top is the weakest word kept.
std::vector<std::vector<int32_t>> TopWordsOfTopics(const TopicModel& model, int32_t limit) {
  const int32_t topics = model.ntopics;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> heaps(static_cast<size_t>(topics));
  std::vector<std::vector<int32_t>> words(static_cast<size_t>(topics));
  if (limit <= 0 || model.trained.word_topic_count.rows() < model.nwords) return words;
  // Stronger: more tokens, then the lower id. The heap keeps the weakest on top.
  auto stronger = [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  const size_t keep = static_cast<size_t>(std::min(limit, std::max(model.nwords, 0)));
  // With limit 2 and counts 5, 2, 5, 7 for words 0 to 3: word 2 replaces word 1, then word 3
  // replaces word 2, which loses the tie with word 0 on id; the result is 3, 0.
  for (int32_t w = 0; w < model.nwords; ++w) {
    const int32_t* counts = model.trained.word_topic_count[w];
    for (int32_t k = 0; k < topics; ++k) {
      if (counts[k] <= 0) continue;
      auto& heap = heaps[static_cast<size_t>(k)];
      const std::pair<int32_t, int32_t> entry{counts[k], w};
      // keep is at least 1 inside these loops, so once this test fails the heap has a front to
      // compare with.
      if (heap.size() < keep) {
        heap.push_back(entry);
        std::push_heap(heap.begin(), heap.end(), stronger);
      } else if (stronger(entry, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), stronger);
        heap.back() = entry;
        std::push_heap(heap.begin(), heap.end(), stronger);
      }
    }
  }
  for (int32_t k = 0; k < topics; ++k) {
    auto& heap = heaps[static_cast<size_t>(k)];
    // Heap order is only partial; sorting by the same rule puts the strongest word first.
    std::sort(heap.begin(), heap.end(), stronger);
    for (const auto& entry : heap) words[static_cast<size_t>(k)].push_back(entry.second);
  }
  return words;
}

std::vector<int64_t> NewTopicTokens(const TopicModel& model) {
  std::vector<int64_t> tokens(static_cast<size_t>(model.ntopics), 0);
  const CountState& state = model.new_docs;
  const int32_t docs = model.new_ndocs;
  // Too few entries for new_ndocs documents leave every total at 0 instead of reading past the
  // end.
  if (docs < 0 || state.doc_total.size() < static_cast<size_t>(docs) ||
      state.assignments.size() < static_cast<size_t>(docs)) {
    return tokens;
  }
  DocumentCounts counts(state, model.ntopics);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* row = counts.Row(m);
    for (int32_t k : counts.Topics()) tokens[static_cast<size_t>(k)] += row[k];
  }
  return tokens;
}

}  // namespace

RunSnapshot TakeRunSnapshot(const TopicModel& model, bool inference, int32_t iteration,
                            int32_t words_per_topic) {
  const auto start = std::chrono::steady_clock::now();
  RunSnapshot snapshot;
  snapshot.iteration = iteration;
  snapshot.inference = inference;
  if (snapshot.inference) {
    snapshot.log_likelihood = HeldOutLogLikelihoodPerToken(model);
    snapshot.topic_tokens = NewTopicTokens(model);
  } else {
    snapshot.log_likelihood = TrainingLogLikelihoodPerToken(model);
    snapshot.topic_tokens.assign(model.trained.topic_total.begin(),
                                 model.trained.topic_total.end());
  }
  snapshot.top_words = TopWordsOfTopics(model, words_per_topic);
  snapshot.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return snapshot;
}

}  // namespace torvane
