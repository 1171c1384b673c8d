/*
 * Samples topics with the dense weights, one block of documents and word group at a time. The
 * constructor fixes the plan, copies the tokens into block order and gives each part its own topic
 * totals and scratch sums. Sweep then passes blocks to SampleBlock through SweepInRounds, with a
 * merge of the parts' totals as the round's end. With more than one part the new topics land in
 * the block tokens, so SyncTables has to run before the tables' topics are read.
 */
#include "engine/parallel_dense.h"

#include <cstddef>
#include <utility>

#include "engine/block_rounds.h"
#include "engine/dense_document.h"

namespace torvane::internal {

// tables_ is declared first and so is filled first: kernel_ and kernel_terms_ read the member,
// because the parameter has been moved from by then.
DenseBlockSampler::DenseBlockSampler(SamplerTables tables, int32_t threads, bool wide_draws,
                                     RandomSource& random)
    : tables_(std::move(tables)),
      random_(random),
      kernel_(!wide_draws && DensePriorsUsable(tables_)),
      kernel_terms_(MakeDenseTerms(tables_.alpha, tables_.beta, tables_.topic_count, tables_.v_beta,
                                   tables_.topic_alpha)) {
  plan_ = MakeBlockPlan(tables_, BlocksForThreads(threads));
  // A plan of one part has no token order to copy; TokensOf then reads and writes the tables' own
  // rows.
  if (plan_.parts > 1) block_tokens_ = MakeBlockTokens(plan_, tables_);
  parts_.resize(static_cast<size_t>(plan_.parts));
  for (Part& part : parts_) {
    part.totals.assign(tables_.own_topic_total->begin(), tables_.own_topic_total->end());
    part.sums.assign(static_cast<size_t>(tables_.topic_count), 0.0);
  }
  // Threads above 1 also mean more than one part, so a null pool_ tells SyncTables that the topics
  // were written straight to the tables.
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
}

DenseBlockSampler::~DenseBlockSampler() = default;

void DenseBlockSampler::KernelBlock(Part& part, int32_t shard, int32_t group) {
  const bool inference = tables_.base_word_counts != nullptr;
  // The stream is advanced in a local copy and stored back at the end. Without that store the
  // part's next block would repeat these draws.
  RandomStream stream = part.stream;
  auto draw = [&stream](int32_t* draws, int32_t count) {
    for (int32_t i = 0; i < count; ++i) draws[i] = static_cast<int32_t>(stream.Next() >> 49);
  };
  // A part's runs of draws are shorter than one thread's: its blocks visit a tenth of a
  // document at a time.
  constexpr int32_t kRun = 64;
  const int32_t first_doc = plan_.shard_begin[static_cast<size_t>(shard)];
  const int32_t end_doc = plan_.shard_begin[static_cast<size_t>(shard) + 1];
  size_t block_at = plan_.parts > 1 ? block_tokens_.Start(plan_, shard, group) : 0;
  for (int32_t m = first_doc; m < end_doc; ++m) {
    const DocTokens tokens = TokensOf(plan_, block_tokens_, tables_, m, group, &block_at);
    // Skipping here saves the per-document set-up for a document with no word in this group.
    // block_at needs no step, as an empty run takes no tokens.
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
    DenseResampleDocument<kRun>(dense, kernel_terms_, tokens.words,
                                inference ? tables_.base_row_of_word.data() : nullptr,
                                tokens.topics, tokens.length, draw);
  }
  part.stream = stream;
}

void DenseBlockSampler::SampleBlock(Part& part, int32_t shard, int32_t group) {
  if (kernel_) {
    KernelBlock(part, shard, group);
    return;
  }
  RandomStream stream = part.stream;
  auto uniform = [&stream] { return stream.Uniform(); };
  const int32_t first_doc = plan_.shard_begin[static_cast<size_t>(shard)];
  const int32_t end_doc = plan_.shard_begin[static_cast<size_t>(shard) + 1];
  size_t block_at = plan_.parts > 1 ? block_tokens_.Start(plan_, shard, group) : 0;
  for (int32_t m = first_doc; m < end_doc; ++m) {
    const DocTokens tokens = TokensOf(plan_, block_tokens_, tables_, m, group, &block_at);
    LiteralResampleDocument(tables_, m, tokens.words, tokens.topics, tokens.length,
                            part.totals.data(), part.sums.data(), uniform);
  }
  part.stream = stream;
}

void DenseBlockSampler::Sweep() {
  // The base totals exist in inference runs alone; in estimation the flag keeps the value
  // MakeDenseTerms gave it.
  if (kernel_ && tables_.base_topic_total != nullptr) {
    // Tokens only move between new topics, so the totals at the start bound the whole sweep.
    kernel_terms_.counts_add_in_int32 = CountsAddInInt32(
        tables_.base_topic_total->data(), tables_.own_topic_total->data(), tables_.topic_count);
  }
  SweepInRounds(
      parts_, pool_.get(), random_,
      [this](Part& part, int32_t shard, int32_t group) { SampleBlock(part, shard, group); },
      [this] { MergePartTotals(*tables_.own_topic_total, parts_); });
}

void DenseBlockSampler::SyncTables() {
  if (!pool_) return;
  const int32_t threads = pool_->parts();
  pool_->Run([&](int32_t p) {
    // Shards hold separate documents, so threads that write different shards touch different topic
    // rows and need no lock.
    ForShardsOfThread(p, threads, plan_.parts, [&](int32_t shard) {
      WriteBlockTopics(plan_, block_tokens_, shard, tables_);
    });
  });
}

}  // namespace torvane::internal
