// The count tables a sampler sweeps, gathered from a model: its own count state, which the sweep
// changes, and for inference the trained state beneath it, which it only reads. Internal to the
// engine.
#ifndef TORVANE_ENGINE_SAMPLER_TABLES_H_
#define TORVANE_ENGINE_SAMPLER_TABLES_H_

#include <cstdint>
#include <vector>

#include "engine/topic_model.h"

namespace torvane::internal {

// The count tables one sampler sweeps. The "own" tables change; the "base" ones, when given, are
// only read and add to the own counts in every weight (inference: the trained counts under the
// new ones). Document m has lengths[m] tokens; token n has the own word row words[m][n] and the
// topic topics[m][n].
struct SamplerTables {
  int32_t topic_count = 0;  // K
  double alpha = 0.0;
  double beta = 0.0;
  double v_beta = 0.0;  // V * beta, V of the trained model
  // K values when the prior differs between topics (alpha is then their mean); null when every
  // topic has `alpha`. Not owned: the model's topic_alpha.
  const double* topic_alpha = nullptr;

  std::vector<const int32_t*> words;
  std::vector<int32_t*> topics;
  std::vector<int32_t> lengths;

  Table<int32_t>* own_word_counts = nullptr;        // word x topic: the rows the sweep changes
  std::vector<int32_t>* own_topic_total = nullptr;  // K
  // doc x topic; empty when the state keeps no document rows (EnsureDocumentRows).
  Table<int32_t>* doc_counts = nullptr;
  std::vector<int32_t>* doc_total = nullptr;  // per document
  // Null for estimation; for inference the trained word x topic table, the trained row of every
  // own word, and the trained topic totals.
  const Table<int32_t>* base_word_counts = nullptr;
  std::vector<int32_t> base_row_of_word;
  const std::vector<int32_t>* base_topic_total = nullptr;

  int32_t doc_count() const { return static_cast<int32_t>(lengths.size()); }
  int32_t word_count() const { return own_word_counts->rows(); }
};

// The estimation tables of `model` (training corpus, trained counts).
SamplerTables EstimationTables(TopicModel& model);
// The inference tables of `model` (new corpus, new counts over the trained ones, read only).
SamplerTables InferenceTables(TopicModel& model);

// Gives the own state dense document rows, counted from the topics, when it keeps none, for a
// sampler that reads and writes them. Throws std::bad_alloc.
void EnsureDocumentRows(SamplerTables& tables);

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_SAMPLER_TABLES_H_
