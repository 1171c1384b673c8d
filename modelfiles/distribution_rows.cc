#include "modelfiles/distribution_rows.h"

#include <algorithm>
#include <cstddef>

#include "engine/topic_prior.h"

namespace torvane {
namespace {

// Topics of phi computed per pass over the counts: each pass reads one cache line of every
// word's row, and the band stays small beside the count tables.
constexpr int32_t kPhiBand = 8;

int32_t Smallest(std::initializer_list<int64_t> values) {
  int64_t smallest = *std::min_element(values.begin(), values.end());
  return static_cast<int32_t>(std::max<int64_t>(smallest, 0));
}

// The documents whose counts a state holds: its rows, or without rows its documents' topics.
int64_t DocumentsHeld(const CountState& state) {
  const int64_t counted = state.has_document_rows()
                              ? state.doc_topic_count.rows()
                              : static_cast<int64_t>(state.assignments.size());
  return std::min(counted, static_cast<int64_t>(state.doc_total.size()));
}

int64_t TopicsHeld(const CountState& state, int32_t topics) {
  return state.has_document_rows() && !state.doc_topic_count.empty() ? state.doc_topic_count.cols()
                                                                     : topics;
}

}  // namespace

DistributionRows::DistributionRows(const TopicModel& model, DistributionKind kind)
    : model_(model), kind_(kind) {
  const CountState& trained = model.trained;
  const CountState& fresh = model.new_docs;
  switch (kind) {
    case DistributionKind::kTheta:
      rows_ = Smallest({model.ndocs, DocumentsHeld(trained)});
      cols_ = Smallest({model.ntopics, TopicsHeld(trained, model.ntopics)});
      break;
    case DistributionKind::kPhi:
      rows_ = Smallest({model.ntopics, trained.word_topic_count.cols(),
                        static_cast<int64_t>(trained.topic_total.size())});
      cols_ = Smallest({model.nwords, trained.word_topic_count.rows()});
      break;
    case DistributionKind::kNewTheta:
      rows_ = Smallest({model.new_ndocs, DocumentsHeld(fresh)});
      cols_ = Smallest({model.ntopics, TopicsHeld(fresh, model.ntopics)});
      break;
    case DistributionKind::kNewPhi:
      rows_ =
          Smallest({model.ntopics, fresh.word_topic_count.cols(), trained.word_topic_count.cols(),
                    static_cast<int64_t>(fresh.topic_total.size()),
                    static_cast<int64_t>(trained.topic_total.size())});
      cols_ = Smallest({model.new_nwords, fresh.word_topic_count.rows()});
      break;
  }
}

const double* DistributionRows::Row(int32_t r) {
  if (r < band_first_ || r >= band_first_ + band_rows_) ComputeBand(r);
  return band_.data() + static_cast<size_t>(r - band_first_) * static_cast<size_t>(cols_);
}

// theta[m][k] = (n_mk + alpha) / (n_m + K alpha) and phi[k][w] = (n_wk + beta) / (n_k + V beta),
// for inference over the trained plus the new counts (V the trained model's), in this order of
// operations: saved files hold these digits.
void DistributionRows::ComputeBand(int32_t first) {
  const TopicModel& m = model_;
  const size_t cols = static_cast<size_t>(cols_);
  band_first_ = first;
  if (kind_ == DistributionKind::kTheta || kind_ == DistributionKind::kNewTheta) {
    const bool trained = kind_ == DistributionKind::kTheta;
    const CountState& state = trained ? m.trained : m.new_docs;
    if (document_counts_ == nullptr) {
      document_counts_ = std::make_unique<DocumentCounts>(state, m.ntopics);
    }
    const std::vector<int32_t>& totals = state.doc_total;
    band_rows_ = 1;
    band_.resize(cols);
    // (n_mk + alpha_k) / (sum of alpha + n_m); a prior common to every topic keeps K alpha.
    const double k_alpha = internal::AlphaSum(m.topic_alpha, m.alpha, m.ntopics);
    const double denominator = k_alpha + totals[static_cast<size_t>(first)];
    const int32_t* row = document_counts_->Row(first);
    const double* topic_alpha = internal::AsymmetricAlpha(m.topic_alpha, m.ntopics);
    const double alpha = internal::CommonAlpha(m.topic_alpha, m.alpha, m.ntopics);
    for (size_t k = 0; k < cols; ++k) {
      band_[k] = (row[k] + (topic_alpha == nullptr ? alpha : topic_alpha[k])) / denominator;
    }
    return;
  }

  band_rows_ = std::min(kPhiBand, rows_ - first);
  band_.resize(static_cast<size_t>(band_rows_) * cols);
  const double v_beta = m.nwords * m.beta;  // V of the trained model in both cases
  double denominator[kPhiBand];
  if (kind_ == DistributionKind::kPhi) {
    for (int32_t i = 0; i < band_rows_; ++i) {
      denominator[i] = v_beta + m.trained.topic_total[static_cast<size_t>(first + i)];
    }
    for (size_t w = 0; w < cols; ++w) {
      const int32_t* counts = m.trained.word_topic_count[static_cast<int32_t>(w)] + first;
      for (int32_t i = 0; i < band_rows_; ++i) {
        band_[static_cast<size_t>(i) * cols + w] = (counts[i] + m.beta) / denominator[i];
      }
    }
    return;
  }

  for (int32_t i = 0; i < band_rows_; ++i) {
    const size_t k = static_cast<size_t>(first + i);
    const double topic_count = static_cast<double>(m.new_docs.topic_total[k]) +
                               static_cast<double>(m.trained.topic_total[k]);
    denominator[i] = v_beta + topic_count;
  }
  const std::vector<int32_t>* local_to_global =
      m.new_corpus != nullptr ? &m.new_corpus->local_to_global : nullptr;
  for (size_t l = 0; l < cols; ++l) {
    // A local id without a trained word keeps the 0.0 a fresh table holds.
    const int32_t g =
        local_to_global != nullptr && l < local_to_global->size() ? (*local_to_global)[l] : -1;
    if (g < 0 || g >= m.trained.word_topic_count.rows()) {
      for (int32_t i = 0; i < band_rows_; ++i) band_[static_cast<size_t>(i) * cols + l] = 0.0;
      continue;
    }
    const int32_t* trained = m.trained.word_topic_count[g] + first;
    const int32_t* fresh = m.new_docs.word_topic_count[static_cast<int32_t>(l)] + first;
    for (int32_t i = 0; i < band_rows_; ++i) {
      const double word_count = static_cast<double>(trained[i]) + static_cast<double>(fresh[i]);
      band_[static_cast<size_t>(i) * cols + l] = (word_count + m.beta) / denominator[i];
    }
  }
}

}  // namespace torvane
