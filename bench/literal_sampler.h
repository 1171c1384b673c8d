// The sampler as it reads when written straight from its steps, one topic at a time: the
// baseline that the benchmark measures the engine's sampler against. It reuses topic_weights,
// so it allocates nothing per token, and draws from the same generator.
#ifndef TORVANE_BENCH_LITERAL_SAMPLER_H_
#define TORVANE_BENCH_LITERAL_SAMPLER_H_

#include <cstdint>
#include <vector>

#include "engine/random.h"
#include "engine/topic_model.h"

namespace torvane::bench {

// Running sums in place, one draw, the upward scan (the last topic when rounding leaves u at
// the total).
inline int32_t LiteralPick(double* p, int32_t topic_count) {
  for (int32_t k = 1; k < topic_count; ++k) p[k] = p[k - 1] + p[k];
  const double u = (Random15() * kRandomScale) * p[topic_count - 1];
  int32_t k = 0;
  while (k < topic_count - 1 && !(u < p[k])) ++k;
  return k;
}

inline void LiteralEstimationSweep(TopicModel& model) {
  const double v_beta = model.nwords * model.beta;
  const double k_alpha = model.ntopics * model.alpha;
  double* p = model.topic_weights.data();
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const std::vector<int32_t>& words = model.train_corpus->docs[m]->words;
    std::vector<int32_t>& topics = model.assignments[m];
    for (size_t n = 0; n < words.size(); ++n) {
      const int32_t w = words[n];
      const int32_t t = topics[n];
      model.word_topic_count[w][t] -= 1;
      model.doc_topic_count[m][t] -= 1;
      model.topic_total[t] -= 1;
      model.doc_total[m] -= 1;
      for (int32_t k = 0; k < model.ntopics; ++k) {
        p[k] = ((model.word_topic_count[w][k] + model.beta) / (model.topic_total[k] + v_beta)) *
               (model.doc_topic_count[m][k] + model.alpha) / (model.doc_total[m] + k_alpha);
      }
      const int32_t k = LiteralPick(p, model.ntopics);
      model.word_topic_count[w][k] += 1;
      model.doc_topic_count[m][k] += 1;
      model.topic_total[k] += 1;
      model.doc_total[m] += 1;
      topics[n] = k;
    }
  }
}

inline void LiteralInferenceSweep(TopicModel& model) {
  const double v_beta = model.nwords * model.beta;
  const double k_alpha = model.ntopics * model.alpha;
  double* p = model.topic_weights.data();
  for (int32_t m = 0; m < model.new_ndocs; ++m) {
    const std::vector<int32_t>& trained = model.new_corpus->docs[m]->words;
    const std::vector<int32_t>& local = model.new_corpus->local_docs[m]->words;
    std::vector<int32_t>& topics = model.new_assignments[m];
    for (size_t n = 0; n < local.size(); ++n) {
      const int32_t g = trained[n];
      const int32_t l = local[n];
      const int32_t t = topics[n];
      model.new_word_topic_count[l][t] -= 1;
      model.new_doc_topic_count[m][t] -= 1;
      model.new_topic_total[t] -= 1;
      model.new_doc_total[m] -= 1;
      for (int32_t k = 0; k < model.ntopics; ++k) {
        p[k] = ((model.word_topic_count[g][k] + model.new_word_topic_count[l][k]) + model.beta) /
               ((model.new_topic_total[k] + model.topic_total[k]) + v_beta) *
               (model.new_doc_topic_count[m][k] + model.alpha) / (model.new_doc_total[m] + k_alpha);
      }
      const int32_t k = LiteralPick(p, model.ntopics);
      model.new_word_topic_count[l][k] += 1;
      model.new_doc_topic_count[m][k] += 1;
      model.new_topic_total[k] += 1;
      model.new_doc_total[m] += 1;
      topics[n] = k;
    }
  }
}

}  // namespace torvane::bench

#endif  // TORVANE_BENCH_LITERAL_SAMPLER_H_
