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
// sweep is shared out by a BlockPlan of as many word groups as threads and twice as many shards,
// a part for each shard, whose blocks run on whichever thread is free (SweepInChains): a group
// is held by one part at a time, so the tokens a word step reads are changed by no other part,
// and a thread that would wait on a late shard takes another's block. Internal to the engine.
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

  // For tests: whether every word's copy holds the topics of the word's tokens (as many of each),
  // and every document's pairs, where it keeps them, the counts of its topics.
  bool CopiesMatchTopics() const;
  // For tests: the entries of word row `word`'s copy, from its first.
  std::vector<int32_t> CopyOfWord(int32_t word) const {
    for (const WordSpan& span : word_spans_) {
      if (span.word != word) continue;
      std::vector<int32_t> copy;
      for (uint32_t at = span.first; at < span.first + static_cast<uint32_t>(span.count); ++at) {
        copy.push_back(narrow_copy_ ? word_topics16_[at] : word_topics32_[at]);
      }
      return copy;
    }
    return {};
  }

 private:
  // One for each shard of documents.
  struct alignas(64) Part {
    std::vector<int64_t> totals;      // K: this part's copy of own + base topic totals
    std::vector<int32_t> doc_counts;  // K: the counts of the document being sampled, else 0
    std::vector<int32_t> moved;       // the topics the document's tokens moved to in its visit
    std::vector<uint32_t> gathered;   // the document's pairs as its visit ends, before compaction
    RandomStream stream;
  };

  // A token of a block: its place in its document and its word's index among the words of the
  // block's group, in 16 bits each where every document and every group is small enough.
  template <typename Index>
  struct BlockToken {
    Index position;
    Index word;
  };

  template <typename TopicCopy>
  TopicCopy* WordTopics();
  // The word-ordered copy of the topics, the words' spans in it and the block streams below, from
  // the plan's shards and groups.
  void LayOutTokens();
  // Room for every document's pairs below, where they apply and memory allows.
  void KeepDocumentPairs();
  // kBase: the words have trained rows (inference; also the tests' sampler that is off, whose
  // ratio reads the word's counts either way).
  template <MhRatio kRatio, bool kBase, typename TopicCopy>
  void SampleBlock(Part& part, int32_t shard, int32_t group);
  template <MhRatio kRatio, bool kBase>
  void SampleBlockOf(Part& part, int32_t shard, int32_t group);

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

  // A copy of the topics of every word's own tokens side by side, which a word step reads in
  // one access where the topics themselves lie scattered over the documents. A word's tokens lie
  // in the order a sweep visits them (with more than one part: from the first shard that takes
  // the word's group in a sweep on, each shard's documents in order), so the next token's
  // entry is its word's cursor, read beside the word's span and moved on as the token is
  // reached: no index of a token's entry is kept. In 16 bits up to 65,536 topics (the other
  // vector then empty), in 32 beyond.
  bool narrow_copy_ = true;
  std::vector<uint16_t> word_topics16_;
  std::vector<int32_t> word_topics32_;
  // Every word's span in the copy and its cursor, in one read: word_spans_[group_first_[g] + i]
  // is the i-th word of group g (with one part, word i), so the cursors a part moves lie apart
  // from the other parts' but at the groups' edges.
  struct WordSpan {
    uint32_t first;
    int32_t count;
    uint32_t next;  // the entry of the word's next token in this sweep, from first
    int32_t word;
  };
  std::vector<WordSpan> word_spans_;
  std::vector<int32_t> group_first_;  // parts + 1
  // Every block's tokens in the order its sweep takes them, read as streams: block b = shard *
  // parts + group holds the runs run_begin_[b] .. run_begin_[b + 1] (a document and its tokens in
  // the block) and, with more than one part, the tokens block_begin_[b] .. in block_tokens16_ or
  // block_tokens32_ (their places in the documents, which otherwise lie among those of the other
  // groups, and their words).
  struct Run {
    int32_t doc;
    int32_t count;
  };
  std::vector<Run> runs_;
  std::vector<int64_t> run_begin_;
  std::vector<int64_t> block_begin_;
  bool narrow_tokens_ = true;
  std::vector<BlockToken<uint16_t>> block_tokens16_;
  std::vector<BlockToken<int32_t>> block_tokens32_;
  // With more than one part a document is visited in every round for a few of its tokens, and
  // its counts were counted again from all its tokens at every visit. Between visits they are
  // kept as (topic, count) pairs, topic | count << 16, so that a visit sets the part's row from
  // the few topics a document holds. Document m has room for min(length, K) + 1 pairs from
  // doc_pairs_begin_[m] and holds doc_pairs_held_[m] of them (-1 before its first visit; no room
  // for a document of 65,536 tokens and more, which is counted as before). They take up to 4
  // bytes a token, so they are kept only where that memory is to spare; otherwise empty.
  std::vector<uint32_t> doc_pairs_;
  std::vector<int64_t> doc_pairs_begin_;
  std::vector<int32_t> doc_pairs_held_;
  // Inference: for every own word, slots over its trained row's topics and the row's tokens
  // (none for a row of no tokens); the slots lie in base_blocks_.
  struct BaseRow {
    const AliasSlot* slots = nullptr;
    double total = 0.0;
    int32_t size = 0;
  };
  std::vector<BaseRow> base_rows_;
  std::vector<std::unique_ptr<AliasSlot[]>> base_blocks_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_MH_SAMPLER_H_
