// Hand-built sampler states for the engine's tests, a recount that checks the count tables
// against the assignments, and literal transcriptions of the two draws to compare against.
#ifndef TORVANE_TESTS_ENGINE_ENGINE_STATE_H_
#define TORVANE_TESTS_ENGINE_ENGINE_STATE_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/random.h"
#include "engine/topic_model.h"

namespace torvane::testing {

using Rows = std::vector<std::vector<int32_t>>;

// A trained state: documents `docs` (word ids below `words`), their topics, and count tables,
// topic_weights, theta and phi sized and filled as a set-up leaves them.
inline void BuildTrainedState(TopicModel& model, const Rows& docs, const Rows& topics,
                              int32_t words, int32_t topic_count) {
  const int32_t doc_count = static_cast<int32_t>(docs.size());
  model.ntopics = topic_count;
  model.ndocs = doc_count;
  model.nwords = words;
  model.train_corpus = std::make_unique<Corpus>(doc_count);
  model.train_corpus->nwords = words;
  for (int32_t m = 0; m < doc_count; ++m) {
    model.train_corpus->SetDocument(m, std::make_unique<CorpusDocument>(docs[m]));
  }
  model.assignments = topics;
  model.topic_weights.assign(static_cast<size_t>(topic_count), 0.0);
  model.word_topic_count.Assign(words, topic_count);
  model.doc_topic_count.Assign(doc_count, topic_count);
  model.topic_total.assign(static_cast<size_t>(topic_count), 0);
  model.doc_total.assign(static_cast<size_t>(doc_count), 0);
  for (int32_t m = 0; m < doc_count; ++m) {
    for (size_t n = 0; n < docs[m].size(); ++n) {
      ++model.word_topic_count[docs[m][n]][topics[m][n]];
      ++model.doc_topic_count[m][topics[m][n]];
      ++model.topic_total[topics[m][n]];
    }
    model.doc_total[m] = static_cast<int32_t>(docs[m].size());
  }
  model.theta.Assign(doc_count, topic_count, 0.0);
  model.phi.Assign(topic_count, words, 0.0);
}

// New documents over the trained state: trained ids `docs`, local ids `local_docs`, the
// local-to-trained map, topics and new count tables as InitInference leaves them.
inline void BuildNewState(TopicModel& model, const Rows& docs, const Rows& local_docs,
                          const std::vector<int32_t>& local_to_global, const Rows& topics) {
  const int32_t doc_count = static_cast<int32_t>(docs.size());
  const int32_t local_words = static_cast<int32_t>(local_to_global.size());
  const int32_t topic_count = model.ntopics;
  model.new_ndocs = doc_count;
  model.new_nwords = local_words;
  model.new_corpus = std::make_unique<Corpus>(doc_count);
  model.new_corpus->local_docs.resize(static_cast<size_t>(doc_count));
  model.new_corpus->nwords = local_words;
  model.new_corpus->local_to_global = local_to_global;
  for (int32_t m = 0; m < doc_count; ++m) {
    model.new_corpus->SetDocument(m, std::make_unique<CorpusDocument>(docs[m]));
    model.new_corpus->SetLocalDocument(m, std::make_unique<CorpusDocument>(local_docs[m]));
  }
  model.new_assignments = topics;
  model.topic_weights.assign(static_cast<size_t>(topic_count), 0.0);
  model.new_word_topic_count.Assign(local_words, topic_count);
  model.new_doc_topic_count.Assign(doc_count, topic_count);
  model.new_topic_total.assign(static_cast<size_t>(topic_count), 0);
  model.new_doc_total.assign(static_cast<size_t>(doc_count), 0);
  for (int32_t m = 0; m < doc_count; ++m) {
    for (size_t n = 0; n < local_docs[m].size(); ++n) {
      ++model.new_word_topic_count[local_docs[m][n]][topics[m][n]];
      ++model.new_doc_topic_count[m][topics[m][n]];
      ++model.new_topic_total[topics[m][n]];
    }
    model.new_doc_total[m] = static_cast<int32_t>(local_docs[m].size());
  }
  model.new_theta.Assign(doc_count, topic_count, 0.0);
  model.new_phi.Assign(topic_count, local_words, 0.0);
}

namespace internal_state {

// Compares the four tables of one state with a recount of `docs` under `topics`.
inline std::string CountsMismatch(const std::vector<const std::vector<int32_t>*>& docs,
                                  const Rows& topics, int32_t words, int32_t topic_count,
                                  const Table<int32_t>& word_counts,
                                  const Table<int32_t>& doc_counts,
                                  const std::vector<int32_t>& topic_total,
                                  const std::vector<int32_t>& doc_total) {
  const int32_t doc_count = static_cast<int32_t>(docs.size());
  if (topics.size() != docs.size() || word_counts.rows() != words ||
      doc_counts.rows() != doc_count || topic_total.size() != static_cast<size_t>(topic_count) ||
      doc_total.size() != docs.size()) {
    return "table shapes differ";
  }
  std::vector<int32_t> expect_word(static_cast<size_t>(words) * topic_count, 0);
  std::vector<int32_t> expect_topic(static_cast<size_t>(topic_count), 0);
  for (int32_t m = 0; m < doc_count; ++m) {
    std::vector<int32_t> expect_doc(static_cast<size_t>(topic_count), 0);
    if (topics[m].size() != docs[m]->size()) return "row " + std::to_string(m) + " length";
    for (size_t n = 0; n < topics[m].size(); ++n) {
      const int32_t t = topics[m][n];
      if (t < 0 || t >= topic_count) return "topic out of range in row " + std::to_string(m);
      ++expect_word[static_cast<size_t>((*docs[m])[n]) * topic_count + t];
      ++expect_doc[t];
      ++expect_topic[t];
    }
    for (int32_t k = 0; k < topic_count; ++k) {
      if (doc_counts[m][k] != expect_doc[k]) return "doc count " + std::to_string(m);
    }
    if (doc_total[m] != static_cast<int32_t>(topics[m].size())) {
      return "doc total " + std::to_string(m);
    }
  }
  for (int32_t w = 0; w < words; ++w) {
    for (int32_t k = 0; k < topic_count; ++k) {
      if (word_counts[w][k] != expect_word[static_cast<size_t>(w) * topic_count + k]) {
        return "word count " + std::to_string(w);
      }
    }
  }
  for (int32_t k = 0; k < topic_count; ++k) {
    if (topic_total[k] != expect_topic[k]) return "topic total " + std::to_string(k);
  }
  return "";
}

// Running sums, one draw and the upward scan, with the uniform fallback.
inline int32_t LiteralDraw(std::vector<double>& p, int32_t topic_count) {
  for (int32_t k = 1; k < topic_count; ++k) p[k] = p[k - 1] + p[k];
  const int32_t r = Random15();
  const double total = p[topic_count - 1];
  if (!(total > 0.0 && total < std::numeric_limits<double>::infinity())) {
    return static_cast<int32_t>((r * (1.0 / 32768.0)) * topic_count);
  }
  const double u = (r * (1.0 / 32768.0)) * total;
  int32_t k = 0;
  while (k < topic_count && !(u < p[k])) ++k;
  return k;
}

}  // namespace internal_state

// Empty when the trained (or new) tables equal a recount of the assignments; otherwise the
// first difference.
inline std::string TrainedCountsMismatch(const TopicModel& model) {
  std::vector<const std::vector<int32_t>*> docs;
  for (const auto& doc : model.train_corpus->docs) docs.push_back(&doc->words);
  return internal_state::CountsMismatch(docs, model.assignments, model.nwords, model.ntopics,
                                        model.word_topic_count, model.doc_topic_count,
                                        model.topic_total, model.doc_total);
}

inline std::string NewCountsMismatch(const TopicModel& model) {
  std::vector<const std::vector<int32_t>*> docs;
  for (const auto& doc : model.new_corpus->local_docs) docs.push_back(&doc->words);
  return internal_state::CountsMismatch(
      docs, model.new_assignments, model.new_nwords, model.ntopics, model.new_word_topic_count,
      model.new_doc_topic_count, model.new_topic_total, model.new_doc_total);
}

// Random documents and topics: `docs` documents of 0..max_length tokens over `words` words,
// with word 0 much more frequent than the others so that some counts grow large.
inline void RandomCorpus(std::mt19937& random, int32_t docs, int32_t max_length, int32_t words,
                         int32_t topic_count, Rows* doc_rows, Rows* topic_rows) {
  std::uniform_int_distribution<int32_t> length(0, max_length);
  std::uniform_int_distribution<int32_t> word(0, words - 1);
  std::uniform_int_distribution<int32_t> topic(0, topic_count - 1);
  std::bernoulli_distribution frequent(0.3);
  doc_rows->assign(static_cast<size_t>(docs), {});
  topic_rows->assign(static_cast<size_t>(docs), {});
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t n = length(random);
    for (int32_t i = 0; i < n; ++i) {
      (*doc_rows)[m].push_back(frequent(random) ? 0 : word(random));
      (*topic_rows)[m].push_back(topic(random));
    }
  }
}

// The draws as one would write them straight from their description: a weight per topic,
// running sums, one draw, an upward scan. When the total is not a positive finite number the
// topic is the uniform one of the same draw.
inline int32_t LiteralSampleToken(TopicModel& model, int32_t m, int32_t n) {
  const int32_t t = model.assignments[m][n];
  const int32_t w = model.train_corpus->docs[m]->words[n];
  model.word_topic_count[w][t] -= 1;
  model.doc_topic_count[m][t] -= 1;
  model.topic_total[t] -= 1;
  model.doc_total[m] -= 1;
  const double v_beta = model.nwords * model.beta;
  const double k_alpha = model.ntopics * model.alpha;
  std::vector<double> p(static_cast<size_t>(model.ntopics));
  for (int32_t k = 0; k < model.ntopics; ++k) {
    p[k] = ((model.word_topic_count[w][k] + model.beta) / (model.topic_total[k] + v_beta)) *
           (model.doc_topic_count[m][k] + model.alpha) / (model.doc_total[m] + k_alpha);
  }
  const int32_t k = internal_state::LiteralDraw(p, model.ntopics);
  model.word_topic_count[w][k] += 1;
  model.doc_topic_count[m][k] += 1;
  model.topic_total[k] += 1;
  model.doc_total[m] += 1;
  return k;
}

inline int32_t LiteralSampleNewToken(TopicModel& model, int32_t m, int32_t n) {
  const int32_t t = model.new_assignments[m][n];
  const int32_t g = model.new_corpus->docs[m]->words[n];
  const int32_t l = model.new_corpus->local_docs[m]->words[n];
  model.new_word_topic_count[l][t] -= 1;
  model.new_doc_topic_count[m][t] -= 1;
  model.new_topic_total[t] -= 1;
  model.new_doc_total[m] -= 1;
  const double v_beta = model.nwords * model.beta;
  const double k_alpha = model.ntopics * model.alpha;
  std::vector<double> p(static_cast<size_t>(model.ntopics));
  for (int32_t k = 0; k < model.ntopics; ++k) {
    p[k] = ((model.word_topic_count[g][k] + model.new_word_topic_count[l][k]) + model.beta) /
           ((model.new_topic_total[k] + model.topic_total[k]) + v_beta) *
           (model.new_doc_topic_count[m][k] + model.alpha) / (model.new_doc_total[m] + k_alpha);
  }
  const int32_t k = internal_state::LiteralDraw(p, model.ntopics);
  model.new_word_topic_count[l][k] += 1;
  model.new_doc_topic_count[m][k] += 1;
  model.new_topic_total[k] += 1;
  model.new_doc_total[m] += 1;
  return k;
}

}  // namespace torvane::testing

#endif  // TORVANE_TESTS_ENGINE_ENGINE_STATE_H_
