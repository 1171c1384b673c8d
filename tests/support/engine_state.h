// Hand-built sampler states for the engine's tests, and a recount that checks the count tables
// against the assignments.
#ifndef TORVANE_TESTS_SUPPORT_ENGINE_STATE_H_
#define TORVANE_TESTS_SUPPORT_ENGINE_STATE_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/count_state.h"
#include "engine/sampler.h"
#include "engine/topic_model.h"
#include "support/literal_sampler.h"

namespace torvane::testing {

using Rows = std::vector<std::vector<int32_t>>;

// Counts `topics` of documents `docs` (word ids below `words`) into `state`, sized for them, as
// a set-up leaves it.
inline void CountInto(CountState& state, const Rows& docs, const Rows& topics, int32_t words,
                      int32_t topic_count, DocumentRows rows = DocumentRows::kDense) {
  const int32_t doc_count = static_cast<int32_t>(docs.size());
  state.assignments = topics;
  state.Size(doc_count, words, topic_count, rows);
  for (int32_t m = 0; m < doc_count; ++m) {
    for (size_t n = 0; n < docs[m].size(); ++n) {
      ++state.word_topic_count[docs[m][n]][topics[m][n]];
      if (rows == DocumentRows::kDense) ++state.doc_topic_count[m][topics[m][n]];
      ++state.topic_total[topics[m][n]];
    }
    state.doc_total[m] = static_cast<int32_t>(docs[m].size());
  }
}

// A trained state: documents `docs` (word ids below `words`), their topics and counts.
inline void BuildTrainedState(TopicModel& model, const Rows& docs, const Rows& topics,
                              int32_t words, int32_t topic_count,
                              DocumentRows rows = DocumentRows::kDense) {
  const int32_t doc_count = static_cast<int32_t>(docs.size());
  model.ntopics = topic_count;
  model.ndocs = doc_count;
  model.nwords = words;
  model.train_corpus = std::make_unique<Corpus>(doc_count);
  model.train_corpus->nwords = words;
  for (int32_t m = 0; m < doc_count; ++m) {
    model.train_corpus->SetDocument(m, std::make_unique<CorpusDocument>(docs[m]));
  }
  CountInto(model.trained, docs, topics, words, topic_count, rows);
}

// New documents over the trained state: trained ids `docs`, local ids `local_docs`, the
// local-to-trained map, topics and new counts as the inference set-up leaves them.
inline void BuildNewState(TopicModel& model, const Rows& docs, const Rows& local_docs,
                          const std::vector<int32_t>& local_to_global, const Rows& topics,
                          DocumentRows rows = DocumentRows::kDense) {
  const int32_t doc_count = static_cast<int32_t>(docs.size());
  const int32_t local_words = static_cast<int32_t>(local_to_global.size());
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
  CountInto(model.new_docs, local_docs, topics, local_words, model.ntopics, rows);
}

namespace internal_state {

// Compares the four tables of one state (three when it keeps no document rows) with a recount
// of `docs` under `topics`.
inline std::string CountsMismatch(const std::vector<const std::vector<int32_t>*>& docs,
                                  const CountState& state, int32_t words, int32_t topic_count) {
  const Rows& topics = state.assignments;
  const Table<int32_t>& word_counts = state.word_topic_count;
  const Table<int32_t>& doc_counts = state.doc_topic_count;
  const std::vector<int32_t>& topic_total = state.topic_total;
  const std::vector<int32_t>& doc_total = state.doc_total;
  const int32_t doc_count = static_cast<int32_t>(docs.size());
  const bool doc_rows = !doc_counts.empty();
  if (topics.size() != docs.size() || word_counts.rows() != words ||
      (doc_rows && doc_counts.rows() != doc_count) ||
      topic_total.size() != static_cast<size_t>(topic_count) || doc_total.size() != docs.size()) {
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
    for (int32_t k = 0; doc_rows && k < topic_count; ++k) {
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

}  // namespace internal_state

// Empty when the trained (or new) tables equal a recount of the assignments; otherwise the
// first difference.
inline std::string TrainedCountsMismatch(const TopicModel& model) {
  std::vector<const std::vector<int32_t>*> docs;
  for (const auto& doc : model.train_corpus->docs) docs.push_back(&doc->words);
  return internal_state::CountsMismatch(docs, model.trained, model.nwords, model.ntopics);
}

inline std::string NewCountsMismatch(const TopicModel& model) {
  std::vector<const std::vector<int32_t>*> docs;
  for (const auto& doc : model.new_corpus->local_docs) docs.push_back(&doc->words);
  return internal_state::CountsMismatch(docs, model.new_docs, model.new_nwords, model.ntopics);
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

// `sweeps` sweeps of the sampler of `settings` over the training corpus (or the new documents
// with `inference`), drawing from `random`; the state is synced after the last.
inline void SweepWith(TopicModel& model, RandomSource& random, int32_t sweeps,
                      SamplerSettings settings = {}, bool inference = false) {
  std::unique_ptr<Sampler> sampler;
  const int made = inference ? MakeInferenceSampler(model, settings, random, &sampler)
                             : MakeEstimationSampler(model, settings, random, &sampler);
  if (made != 0) throw std::runtime_error("the sampler cannot be built");
  for (int32_t i = 0; i < sweeps; ++i) sampler->Sweep();
  sampler->SyncTables();
}

}  // namespace torvane::testing

#endif  // TORVANE_TESTS_SUPPORT_ENGINE_STATE_H_
