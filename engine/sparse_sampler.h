// The sparse exact sampler: the same full conditional as the dense one,
//   p(k) ~ (n_wk + beta) / (n_k + V beta) * (n_mk + alpha),
// split into three buckets whose totals are kept up to date token by token:
//   prior     alpha beta / (n_k + V beta)        over every topic,
//   document  beta n_mk / (n_k + V beta)         over the topics present in the document,
//   word      n_wk (n_mk + alpha) / (n_k + V beta) over the topics where the word has tokens.
// A draw picks a bucket, then a topic inside it, so a token costs about the number of topics
// its word and its document hold instead of K. Every word keeps its non-zero topics as packed
// (count, topic) pairs sorted by count, most tokens first, so the word bucket's search usually
// ends within its first entries. Draws take 53 random bits. Internal to the engine.
#ifndef TORVANE_ENGINE_SPARSE_SAMPLER_H_
#define TORVANE_ENGINE_SPARSE_SAMPLER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/parallel_plan.h"
#include "engine/parallel_pool.h"
#include "engine/random.h"

namespace torvane::internal {

// True when the priors allow the bucket split (both above 0 and finite, V beta finite).
bool SparsePriorsUsable(const ChainTables& tables);

class SparseChain {
 public:
  // Builds the sparse form of `tables`, which must hold counts that match their topics and
  // priors that pass SparsePriorsUsable. With more than one thread the sweep is shared out by a
  // BlockPlan of BlocksForThreads(threads) parts. Throws std::bad_alloc, or std::system_error
  // when a thread cannot start. `wide_pairs` keeps the word lists in 64 bits even where they
  // fit in 32 (for tests: the draws are the same either way).
  SparseChain(ChainTables tables, int32_t threads, bool wide_pairs = false);
  ~SparseChain();

  // One sweep over every token. The stream of every part is seeded from Random64 first, on
  // the caller's thread. Between sweeps the topics are current; the document counts, the own
  // word rows and the topic totals only after SyncTables.
  void Sweep();

  // Writes the document counts, the own word rows and the own topic totals from the sparse
  // form.
  void SyncTables();

 private:
  struct alignas(64) Part {
    AlignedVector<int64_t> totals;      // K: this part's copy of the summed topic totals
    AlignedVector<double> inverse;      // K: 1 / (totals[k] + V beta)
    AlignedVector<double> coefficient;  // K: (n_mk + alpha) * inverse[k], m the current document
    AlignedVector<double> word_terms;   // scratch: the word bucket's terms
    AlignedVector<int32_t> doc_local;   // K: n_mk of the current document m, 0 elsewhere
    double inverse_sum = 0.0;           // sum of inverse[k]
    int64_t least_total = 0;            // at most the least of totals[k]
    RandomStream stream;
  };

  void StartRound(Part& part);
  template <typename Pair>
  void FillWords(std::vector<Pair>& word_pairs);
  void SampleBlock(Part& part, int32_t shard, int32_t group);
  template <typename Pair>
  void SampleWith(Part& part, int32_t shard, int32_t group, Pair* word_pairs);
  void MergeTotals();

  ChainTables tables_;
  BlockPlan plan_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<Part> parts_;
  std::vector<int64_t> totals_;  // K: own + base topic totals, as of the last merge

  // word x non-zero topic: the pairs (count << topic_bits_ | topic) of word w are
  // word_pairs32_ (narrow_) or word_pairs_ [word_begin_[w] .. + word_size_[w]), sorted by
  // count, largest first. Narrow when K - 1 and the highest count a word can reach fit in 32
  // bits together; otherwise the topic takes the low 32 bits of 64.
  bool narrow_ = false;
  int topic_bits_ = 32;
  std::vector<uint32_t> word_pairs32_;
  std::vector<uint64_t> word_pairs_;
  std::vector<int64_t> word_begin_;
  std::vector<int32_t> word_size_;
  // doc x non-zero topic: the topics with tokens in document m, in no particular order, and
  // their counts beside them. The sweep reads only these: a dense document row is K counts
  // that a thread would fetch again in every round.
  std::vector<int32_t> doc_topics_;
  std::vector<int32_t> doc_topic_counts_;
  std::vector<int64_t> doc_begin_;
  std::vector<int32_t> doc_size_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_SPARSE_SAMPLER_H_
