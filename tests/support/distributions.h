// theta and phi as whole tables: as a save computes their rows, and written straight from their
// formulas, which the tests compare the saved files with and the save benchmark writes the
// plain way.
#ifndef TORVANE_TESTS_SUPPORT_DISTRIBUTIONS_H_
#define TORVANE_TESTS_SUPPORT_DISTRIBUTIONS_H_

#include <cstddef>
#include <cstdint>

#include "engine/topic_model.h"
#include "modelfiles/distribution_rows.h"
#include "modelfiles/model_files.h"
#include "util/table.h"

namespace torvane::testing {

// The rows of `table` for the row writers; `table` must outlive the source.
inline RowSource RowsOf(const Table<double>& table) {
  return {table.rows(), table.cols(), [&table](int32_t r) { return table[r]; }};
}

// The rows a save writes of `kind`, as one table.
inline Table<double> SavedRows(const TopicModel& model, DistributionKind kind) {
  DistributionRows rows(model, kind);
  Table<double> table;
  table.Assign(rows.rows(), rows.cols());
  for (int32_t r = 0; r < rows.rows(); ++r) {
    const double* row = rows.Row(r);
    for (int32_t c = 0; c < rows.cols(); ++c) table[r][c] = row[c];
  }
  return table;
}

// theta[m][k] = (n_mk + alpha) / (n_m + K alpha), M x K.
inline Table<double> ThetaOf(const TopicModel& model) {
  Table<double> theta;
  theta.Assign(model.ndocs, model.ntopics);
  const double k_alpha = model.ntopics * model.alpha;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const int32_t* counts = model.trained.doc_topic_count[m];
    const double denominator = k_alpha + model.trained.doc_total[static_cast<size_t>(m)];
    for (int32_t k = 0; k < model.ntopics; ++k) {
      theta[m][k] = (counts[k] + model.alpha) / denominator;
    }
  }
  return theta;
}

// phi[k][w] = (n_wk + beta) / (n_k + V beta), K x V.
inline Table<double> PhiOf(const TopicModel& model) {
  Table<double> phi;
  phi.Assign(model.ntopics, model.nwords);
  const double v_beta = model.nwords * model.beta;
  for (int32_t k = 0; k < model.ntopics; ++k) {
    const double denominator = v_beta + model.trained.topic_total[static_cast<size_t>(k)];
    for (int32_t w = 0; w < model.nwords; ++w) {
      phi[k][w] = (model.trained.word_topic_count[w][k] + model.beta) / denominator;
    }
  }
  return phi;
}

// The same over the new documents' counts, M' x K.
inline Table<double> NewThetaOf(const TopicModel& model) {
  Table<double> theta;
  theta.Assign(model.new_ndocs, model.ntopics);
  const double k_alpha = model.ntopics * model.alpha;
  for (int32_t m = 0; m < model.new_ndocs; ++m) {
    const int32_t* counts = model.new_docs.doc_topic_count[m];
    const double denominator = k_alpha + model.new_docs.doc_total[static_cast<size_t>(m)];
    for (int32_t k = 0; k < model.ntopics; ++k) {
      theta[m][k] = (counts[k] + model.alpha) / denominator;
    }
  }
  return theta;
}

// phi over the trained plus the new counts of every local word, K x V' (V the trained one's).
inline Table<double> NewPhiOf(const TopicModel& model) {
  Table<double> phi;
  phi.Assign(model.ntopics, model.new_nwords);
  const double v_beta = model.nwords * model.beta;
  const std::vector<int32_t>& local_to_global = model.new_corpus->local_to_global;
  for (int32_t k = 0; k < model.ntopics; ++k) {
    const double topic_count =
        static_cast<double>(model.new_docs.topic_total[static_cast<size_t>(k)]) +
        static_cast<double>(model.trained.topic_total[static_cast<size_t>(k)]);
    const double denominator = v_beta + topic_count;
    for (int32_t l = 0; l < model.new_nwords; ++l) {
      const int32_t g = local_to_global[static_cast<size_t>(l)];
      const double word_count = static_cast<double>(model.trained.word_topic_count[g][k]) +
                                static_cast<double>(model.new_docs.word_topic_count[l][k]);
      phi[k][l] = (word_count + model.beta) / denominator;
    }
  }
  return phi;
}

}  // namespace torvane::testing

#endif  // TORVANE_TESTS_SUPPORT_DISTRIBUTIONS_H_
