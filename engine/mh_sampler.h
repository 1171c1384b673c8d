// The Metropolis-Hastings sampler behind -sampler mh: every token is resampled by the two-step
// cycle of engine/mh_kernel.h, whose proposals cost O(1) whatever K, so a token costs about the
// same at K = 10,000 as at K = 100. Every step keeps the collapsed posterior exactly; the price
// is that a sweep mixes less than a Gibbs sweep. The chain samples in the tables themselves
// (dense word rows, the topics in place) and keeps beside them only a copy of every word's
// tokens' topics, a proposal table per trained word row for inference and the topic totals. It
// needs no document rows: a document's counts are counted from its topics into a K-sized row of
// the part when the part comes to the document's tokens, and cleared after them.
//
// Documents are visited in order, a document's tokens in order; with more than one thread the
// sweep is shared out by a BlockPlan, as for the other samplers: in a round no two parts share
// a word, so the tokens a word step reads are changed by no other part. Internal to the engine.
#ifndef TORVANE_ENGINE_MH_SAMPLER_H_
#define TORVANE_ENGINE_MH_SAMPLER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/alias_table.h"
#include "engine/mh_kernel.h"
#include "engine/parallel_plan.h"
#include "engine/parallel_pool.h"
#include "engine/random.h"
#include "engine/sampler.h"
#include "engine/sampler_tables.h"

namespace torvane::internal {

// True when the priors allow the proposals: alpha (every alpha_k) and beta above 0 and finite,
// V beta, K beta and the sum of alpha finite.
bool MhPriorsUsable(const SamplerTables& tables);

class MhSampler final : public Sampler {
 public:
  // Builds the chain over `tables`, which must hold counts that match their topics and priors
  // that pass MhPriorsUsable. `alpha` holds alpha_k for every topic (empty: the tables' alpha
  // for all). `ratio` and `cycles` (word and document steps per token; 0: the default) are for
  // tests only. Throws std::bad_alloc, or std::system_error when a
  // thread cannot start.
  MhSampler(SamplerTables tables, int32_t threads, RandomSource& random,
            std::vector<double> alpha = {}, MhRatio ratio = MhRatio::kExact, int32_t cycles = 0);
  ~MhSampler() override;

  // One sweep over every token. The topics and the word counts are current when it returns;
  // the topic totals, and document rows when the state keeps them, only after SyncTables.
  void Sweep() override;
  void SyncTables() override;

 private:
  struct alignas(64) Part {
    std::vector<int64_t> totals;      // K: this part's copy of own + base topic totals
    std::vector<int32_t> doc_counts;  // K: the counts of the document being sampled, else 0
    RandomStream stream;
  };

  template <typename TopicCopy>
  TopicCopy* WordTopics();
  // The block streams below, from the plan and copy_of_ in document order; frees what the sweep
  // no longer reads.
  void LayOutBlocks();
  // kBase: the words have trained rows (inference; also the tests' sampler that is off, whose
  // ratio reads the word's counts either way).
  template <MhRatio kRatio, bool kBase, typename TopicCopy>
  void SampleBlock(Part& part, int32_t shard, int32_t group);

  SamplerTables tables_;
  RandomSource& random_;
  BlockPlan plan_;
  std::unique_ptr<WorkerPool> pool_;
  MhRatio ratio_;
  std::vector<Part> parts_;
  std::vector<int64_t> totals_;  // K: own + base topic totals, as of the last merge

  std::vector<double> alpha_;
  std::vector<AliasSlot> alpha_slots_;  // empty when alpha is symmetric
  MhPriors priors_;

  // A copy of the topics of word w's own tokens, word_topics[token_begin_[w] ..
  // token_begin_[w + 1]), which a word step reads in one access where the topics themselves lie
  // scattered over the documents; a token's copy is at word_topics[copy_of_[t]], t its place in
  // the block streams (with one part, the documents' tokens in order). In 16 bits up to 65,536
  // topics (the other vector then empty), in 32 beyond.
  bool narrow_copy_ = true;
  std::vector<uint16_t> word_topics16_;
  std::vector<int32_t> word_topics32_;
  std::vector<int64_t> token_begin_;
  // Word w's tokens in the copy, packed so that a token finds them in one read.
  struct WordSpan {
    uint32_t first;
    int32_t count;
  };
  std::vector<WordSpan> word_spans_;
  std::vector<uint32_t> copy_of_;
  std::vector<int64_t> doc_first_;  // while the streams are laid out: document m's first token
  // Every block's tokens in the order its sweep takes them, read as streams: block b = shard *
  // parts + group holds the runs run_begin_[b] .. run_begin_[b + 1] (a document and its tokens in
  // the block) and the tokens block_begin_[b] .. (their copy_of_ entries; with more than one
  // part their positions in the document and their words, which otherwise lie scattered over
  // the documents).
  struct Run {
    int32_t doc;
    int32_t count;
  };
  std::vector<Run> runs_;
  std::vector<int64_t> run_begin_;
  std::vector<int64_t> block_begin_;
  std::vector<int32_t> block_positions_;
  std::vector<int32_t> block_words_;
  // Inference: slots over the trained row of every own word, base_slots_[base_begin_[w] ..
  // base_begin_[w + 1]), and the row's tokens.
  std::vector<AliasSlot> base_slots_;
  std::vector<int64_t> base_begin_;
  std::vector<double> base_total_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_MH_SAMPLER_H_
