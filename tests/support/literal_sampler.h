// The sampler as one would write it straight from its description, one topic at a time: a
// weight per topic, running sums, one 15-bit draw, an upward scan (the uniform topic of the same
// draw when the total is not a positive finite number). The tests compare the engine's draws
// with it and the benchmarks time the engine against it.
#ifndef TORVANE_TESTS_SUPPORT_LITERAL_SAMPLER_H_
#define TORVANE_TESTS_SUPPORT_LITERAL_SAMPLER_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/random.h"
#include "engine/topic_model.h"

namespace torvane::testing {

// The topic of one draw under the weights p (turned into their running sums).
inline int32_t LiteralDraw(std::vector<double>& p, int32_t topic_count, RandomSource& random) {
  for (int32_t k = 1; k < topic_count; ++k) p[k] = p[k - 1] + p[k];
  const int32_t r = random.Draw15();
  const double total = p[topic_count - 1];
  if (!(total > 0.0 && total < std::numeric_limits<double>::infinity())) {
    return static_cast<int32_t>((r * kRandomScale) * topic_count);
  }
  const double u = (r * kRandomScale) * total;
  int32_t k = 0;
  while (k < topic_count - 1 && !(u < p[k])) ++k;
  return k;
}

// Resamples token n of training document m and returns its topic, counted but not stored.
// `p` is K doubles of scratch.
inline int32_t LiteralSampleToken(TopicModel& model, int32_t m, int32_t n, RandomSource& random,
                                  std::vector<double>& p) {
  CountState& s = model.trained;
  const int32_t t = s.assignments[m][n];
  const int32_t w = model.train_corpus->docs[m]->words[n];
  s.word_topic_count[w][t] -= 1;
  s.doc_topic_count[m][t] -= 1;
  s.topic_total[t] -= 1;
  s.doc_total[m] -= 1;
  const double v_beta = model.nwords * model.beta;
  const double k_alpha = model.ntopics * model.alpha;
  for (int32_t k = 0; k < model.ntopics; ++k) {
    p[k] = ((s.word_topic_count[w][k] + model.beta) / (s.topic_total[k] + v_beta)) *
           (s.doc_topic_count[m][k] + model.alpha) / (s.doc_total[m] + k_alpha);
  }
  const int32_t k = LiteralDraw(p, model.ntopics, random);
  s.word_topic_count[w][k] += 1;
  s.doc_topic_count[m][k] += 1;
  s.topic_total[k] += 1;
  s.doc_total[m] += 1;
  return k;
}

// The same for token n of new document m, against the trained counts, which it only reads.
inline int32_t LiteralSampleNewToken(TopicModel& model, int32_t m, int32_t n, RandomSource& random,
                                     std::vector<double>& p) {
  const CountState& trained = model.trained;
  CountState& s = model.new_docs;
  const int32_t t = s.assignments[m][n];
  const int32_t g = model.new_corpus->docs[m]->words[n];
  const int32_t l = model.new_corpus->local_docs[m]->words[n];
  s.word_topic_count[l][t] -= 1;
  s.doc_topic_count[m][t] -= 1;
  s.topic_total[t] -= 1;
  s.doc_total[m] -= 1;
  const double v_beta = model.nwords * model.beta;
  const double k_alpha = model.ntopics * model.alpha;
  for (int32_t k = 0; k < model.ntopics; ++k) {
    p[k] = ((trained.word_topic_count[g][k] + s.word_topic_count[l][k]) + model.beta) /
           ((s.topic_total[k] + trained.topic_total[k]) + v_beta) *
           (s.doc_topic_count[m][k] + model.alpha) / (s.doc_total[m] + k_alpha);
  }
  const int32_t k = LiteralDraw(p, model.ntopics, random);
  s.word_topic_count[l][k] += 1;
  s.doc_topic_count[m][k] += 1;
  s.topic_total[k] += 1;
  s.doc_total[m] += 1;
  return k;
}

// One sweep over every training token, documents and tokens in order.
inline void LiteralEstimationSweep(TopicModel& model, RandomSource& random) {
  std::vector<double> p(static_cast<size_t>(model.ntopics));
  for (int32_t m = 0; m < model.ndocs; ++m) {
    std::vector<int32_t>& topics = model.trained.assignments[m];
    for (size_t n = 0; n < topics.size(); ++n) {
      topics[n] = LiteralSampleToken(model, m, static_cast<int32_t>(n), random, p);
    }
  }
}

// One sweep over every new token.
inline void LiteralInferenceSweep(TopicModel& model, RandomSource& random) {
  std::vector<double> p(static_cast<size_t>(model.ntopics));
  for (int32_t m = 0; m < model.new_ndocs; ++m) {
    std::vector<int32_t>& topics = model.new_docs.assignments[m];
    for (size_t n = 0; n < topics.size(); ++n) {
      topics[n] = LiteralSampleNewToken(model, m, static_cast<int32_t>(n), random, p);
    }
  }
}

}  // namespace torvane::testing

#endif  // TORVANE_TESTS_SUPPORT_LITERAL_SAMPLER_H_
