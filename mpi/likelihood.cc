// The training log-likelihood over the ranks: the word part from the merged tables, which every
// rank holds alike, the document part summed over the ranks' own documents (under one prior per
// topic when the model has learned or loaded them).
#include <mpi.h>

#include <cmath>
#include <string>

#include "engine/topic_prior.h"
#include "mpi/mpi_run.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane::mpi {
namespace {

double SumLogGamma(const Table<int32_t>& table, int32_t first_row, int32_t step, int32_t cols,
                   double prior) {
  const double at_zero = std::lgamma(prior);
  double sum = 0.0;
  for (int32_t r = first_row; r < table.rows(); r += step) {
    const int32_t* row = table[r];
    double row_sum = 0.0;
    for (int32_t c = 0; c < cols; ++c) {
      if (row[c] != 0) row_sum += std::lgamma(row[c] + prior) - at_zero;
    }
    sum += row_sum;
  }
  return sum;
}

}  // namespace

void EmitLogLikelihoodOverRanks(const Ranks& ranks, const TopicModel& model, int32_t iteration) {
  const CountState& state = model.trained;
  const int32_t topics = model.ntopics;
  const double v_beta = model.nwords * model.beta;
  const double* topic_alpha = internal::AsymmetricAlpha(model.topic_alpha, topics);
  const double alpha = internal::CommonAlpha(model.topic_alpha, model.alpha, topics);
  const double k_alpha = internal::AlphaSum(model.topic_alpha, model.alpha, topics);
  // Each rank sums every P-th word row, so the word part costs each only V K / P.
  double sums[2] = {0.0, 0.0};  // log p(w, z), tokens
  sums[0] = SumLogGamma(state.word_topic_count, ranks.rank, ranks.size, topics, model.beta);
  if (ranks.chief()) {
    sums[0] += topics * std::lgamma(v_beta);
    for (int32_t k = 0; k < topics; ++k) {
      sums[0] -= std::lgamma(state.topic_total[static_cast<size_t>(k)] + v_beta);
    }
  }
  sums[0] += model.ndocs * std::lgamma(k_alpha);
  {
    // Each document's counts from its row, or from its topics where the state keeps no rows.
    DocumentCounts counts(state, topics);
    const double at_zero = std::lgamma(alpha);
    for (int32_t m = 0; m < model.ndocs; ++m) {
      const int32_t* row = counts.Row(m);
      double row_sum = 0.0;
      for (int32_t k : counts.Topics()) {
        row_sum += topic_alpha == nullptr
                       ? std::lgamma(row[k] + alpha) - at_zero
                       : std::lgamma(row[k] + topic_alpha[k]) - std::lgamma(topic_alpha[k]);
      }
      sums[0] += row_sum;
    }
  }
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const int32_t length = state.doc_total[static_cast<size_t>(m)];
    sums[0] -= std::lgamma(length + k_alpha);
    sums[1] += length;
  }
  MPI_Reduce(ranks.chief() ? MPI_IN_PLACE : sums, sums, 2, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  if (!ranks.chief() || sums[1] <= 0) return;
  std::string line = "Log-likelihood per token at iteration ";
  AppendInt(line, iteration);
  line += ": ";
  AppendFixed6(line, sums[0] / sums[1]);
  line += '\n';
  Emit(line);
}

}  // namespace torvane::mpi
