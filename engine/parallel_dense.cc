#include "engine/parallel_dense.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "engine/topic_draw.h"
#include "engine/topic_prior.h"
#include "engine/topic_weights.h"

namespace torvane::internal {

int32_t TopicFromSums53(const double* sums, int32_t topic_count, double uniform,
                        bool weights_nonnegative) {
  const double total = sums[topic_count - 1];
  if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
    return std::min(static_cast<int32_t>(uniform * topic_count), topic_count - 1);
  }
  const double u = uniform * total;
  int32_t k = 0;
  if (weights_nonnegative) {
    const double* first = sums;
    int32_t remaining = topic_count;
    while (remaining > 1) {
      const int32_t half = remaining / 2;
      first = first[half - 1] <= u ? first + half : first;
      remaining -= half;
    }
    k = static_cast<int32_t>(first - sums) + (*first <= u ? 1 : 0);
  } else {
    while (k < topic_count && !(u < sums[k])) ++k;
  }
  if (k >= topic_count) [[unlikely]] {
    // Only rounding of a subnormal total lets u reach it: the topic that brought the sums there.
    k = 0;
    while (sums[k] < total) ++k;
  }
  return k;
}

DenseBlockChain::DenseBlockChain(ChainTables tables, int32_t threads, bool wide_draws)
    : tables_(std::move(tables)),
      weights_nonnegative_(LeastAlpha(tables_.alpha, tables_.topic_alpha, tables_.topic_count) >=
                               0.0 &&
                           tables_.beta >= 0.0),
      wide_draws_(wide_draws),
      kernel_(!wide_draws &&
              DensePriorsUsable(LeastAlpha(tables_.alpha, tables_.topic_alpha, tables_.topic_count),
                                tables_.beta, tables_.v_beta) &&
              DensePriorsUsable(MostAlpha(tables_.alpha, tables_.topic_alpha, tables_.topic_count),
                                tables_.beta, tables_.v_beta)),
      kernel_terms_(MakeDenseTerms(tables_.alpha, tables_.beta, tables_.topic_count, tables_.v_beta,
                                   tables_.topic_alpha)) {
  plan_ = MakeBlockPlan(tables_, BlocksForThreads(threads));
  if (plan_.parts > 1) block_tokens_ = MakeBlockTokens(plan_, tables_);
  parts_.resize(static_cast<size_t>(plan_.parts));
  for (Part& part : parts_) {
    part.totals.assign(tables_.own_topic_total->begin(), tables_.own_topic_total->end());
    part.sums.assign(static_cast<size_t>(tables_.topic_count), 0.0);
  }
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
}

DenseBlockChain::~DenseBlockChain() = default;

void DenseBlockChain::MergeTotals() {
  std::vector<int32_t>& totals = *tables_.own_topic_total;
  for (size_t k = 0; k < totals.size(); ++k) {
    int64_t change = 0;
    for (const Part& part : parts_) change += int64_t{part.totals[k]} - totals[k];
    totals[k] = static_cast<int32_t>(totals[k] + change);
  }
  for (Part& part : parts_) std::copy(totals.begin(), totals.end(), part.totals.begin());
}

void DenseBlockChain::KernelBlock(Part& part, int32_t shard, int32_t group) {
  const bool inference = tables_.base_word_counts != nullptr;
  RandomStream stream = part.stream;
  // For inference the trained rows of a run's words are gathered beside them.
  constexpr int32_t kRun = 64;
  int32_t trained_run[kRun];
  int32_t draws[kRun];
  const int32_t first_doc = plan_.shard_begin[static_cast<size_t>(shard)];
  const int32_t end_doc = plan_.shard_begin[static_cast<size_t>(shard) + 1];
  size_t block_at = plan_.parts > 1 ? block_tokens_.Start(plan_, shard, group) : 0;
  for (int32_t m = first_doc; m < end_doc; ++m) {
    const DocTokens tokens = TokensOf(plan_, block_tokens_, tables_, m, group, &block_at);
    if (tokens.length == 0) continue;
    const DenseTables dense = {(*tables_.own_word_counts)[0],
                               tables_.own_word_counts->stride(),
                               inference ? (*tables_.base_word_counts)[0] : nullptr,
                               inference ? tables_.base_word_counts->stride() : 0,
                               part.totals.data(),
                               inference ? tables_.base_topic_total->data() : nullptr,
                               (*tables_.doc_counts)[m],
                               part.sums.data()};
    DenseStartDocument(dense, kernel_terms_);
    for (int32_t at = 0; at < tokens.length; at += kRun) {
      const int32_t count = std::min(kRun, tokens.length - at);
      for (int32_t i = 0; i < count; ++i) {
        if (inference) trained_run[i] = tables_.base_row_of_word[tokens.words[at + i]];
        draws[i] = static_cast<int32_t>(stream.Next() >> 49);
      }
      const DenseTokenRun run = {tokens.words + at, inference ? trained_run : nullptr,
                                 tokens.topics + at, draws, count};
      DenseResampleRun(dense, kernel_terms_, run);
    }
  }
  part.stream = stream;
}

void DenseBlockChain::SampleBlock(Part& part, int32_t shard, int32_t group) {
  if (kernel_) {
    KernelBlock(part, shard, group);
    return;
  }
  const int32_t topic_count = tables_.topic_count;
  const double k_alpha = AlphaSum(tables_.alpha, tables_.topic_alpha, topic_count);
  int32_t* totals = part.totals.data();
  double* sums = part.sums.data();
  RandomStream stream = part.stream;
  const int32_t first_doc = plan_.shard_begin[static_cast<size_t>(shard)];
  const int32_t end_doc = plan_.shard_begin[static_cast<size_t>(shard) + 1];
  size_t block_at = plan_.parts > 1 ? block_tokens_.Start(plan_, shard, group) : 0;
  for (int32_t m = first_doc; m < end_doc; ++m) {
    const DocTokens tokens = TokensOf(plan_, block_tokens_, tables_, m, group, &block_at);
    int32_t* doc_counts = (*tables_.doc_counts)[m];
    int32_t& doc_length = (*tables_.doc_total)[static_cast<size_t>(m)];
    for (int32_t n = 0; n < tokens.length; ++n) {
      const int32_t w = tokens.words[n];
      const int32_t old = tokens.topics[n];
      int32_t* word_counts = (*tables_.own_word_counts)[w];
      --word_counts[old];
      --doc_counts[old];
      --totals[old];
      --doc_length;
      const WeightTerms terms = {tables_.alpha, tables_.beta, tables_.v_beta, doc_length + k_alpha,
                                 tables_.topic_alpha};
      if (tables_.base_word_counts == nullptr) {
        EstimationRunningSums(word_counts, totals, doc_counts, terms, topic_count, sums);
      } else {
        InferenceRunningSums((*tables_.base_word_counts)[tables_.base_row_of_word[w]], word_counts,
                             tables_.base_topic_total->data(), totals, doc_counts, terms,
                             topic_count, sums);
      }
      const int32_t k = TopicFromSums53(sums, topic_count, stream.Uniform(), weights_nonnegative_);
      ++word_counts[k];
      ++doc_counts[k];
      ++totals[k];
      ++doc_length;
      tokens.topics[n] = k;
    }
  }
  part.stream = stream;
}

void DenseBlockChain::Sweep() {
  for (Part& part : parts_) part.stream.Seed(Random64());
  if (kernel_ && tables_.base_topic_total != nullptr) {
    // Tokens only move between new topics, so the totals at the start bound the whole sweep.
    kernel_terms_.counts_add_in_int32 = CountsAddInInt32(
        tables_.base_topic_total->data(), tables_.own_topic_total->data(), tables_.topic_count);
  }
  if (!pool_) {
    SampleBlock(parts_[0], 0, 0);
    MergeTotals();
    return;
  }
  const int32_t parts = plan_.parts;
  pool_->RunRounds(
      parts, parts,
      [this, parts](int32_t round, int32_t p) {
        SampleBlock(parts_[static_cast<size_t>(p)], p, (p + round) % parts);
      },
      [this] { MergeTotals(); });
}

void DenseBlockChain::SyncTables() {
  if (!pool_) return;
  const int32_t threads = pool_->parts();
  pool_->Run([&](int32_t p) {
    for (int32_t shard = p; shard < plan_.parts; shard += threads) {
      WriteBlockTopics(plan_, block_tokens_, shard, tables_);
    }
  });
}

}  // namespace torvane::internal
