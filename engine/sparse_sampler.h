// The sparse exact sampler: the same full conditional as the dense one,
//   p(k) ~ (n_wk + beta) / (n_k + V beta) * (n_mk + alpha),
// drawn from parts whose totals are kept up to date token by token, so a token costs about
// the number of topics its document (and, in document order, its word) holds instead of K.
// Two visiting orders, both exact sequential Gibbs sweeps:
// - by document: three buckets,
//     prior     alpha beta / (n_k + V beta)          over every topic,
//     document  beta n_mk / (n_k + V beta)           over the topics present in the document,
//     word      n_wk (n_mk + alpha) / (n_k + V beta) over the topics where the word has tokens;
//   every word keeps its non-zero topics as packed (count, topic) pairs sorted by count, most
//   tokens first, so the word bucket's search usually ends within its first entries.
// - by word: all tokens of one word in a block, one after the other, with buckets
//     document  n_mk (n_wk + beta) / (n_k + V beta)  over the topics present in the document,
//     word      alpha n_wk / (n_k + V beta)          over the word's topics, in a sum tree,
//     prior     alpha beta / (n_k + V beta)          over every topic;
//   only two of the word's terms change per token, so its bucket costs a tree walk instead of
//   one term per topic of the word, which is what bounds the document order at large K.
// Draws take 53 random bits. Internal to the engine.
#ifndef TORVANE_ENGINE_SPARSE_SAMPLER_H_
#define TORVANE_ENGINE_SPARSE_SAMPLER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/document_terms.h"
#include "engine/parallel_plan.h"
#include "engine/parallel_pool.h"
#include "engine/random.h"
#include "engine/sampler.h"

namespace torvane::internal {

template <bool kPerTopic>
struct Prior;  // engine/sparse_pairs.h

// True when the priors allow the bucket split (both above 0 and finite, V beta finite).
bool SparsePriorsUsable(const SamplerTables& tables);

// The visiting order of a sweep; kChosen takes the faster one for the number of topics:
// by word from kByWordFromTopics topics on.
enum class SparseOrder { kChosen, kByDocument, kByWord };
// Where the by-word order overtakes the by-document one (docs/performance.md has the figures).
inline constexpr int32_t kByWordFromTopics = 300;
// The document entries of a slice of a shard that the by-word order visits word by word: a
// core's own cache holds them beside the word being visited; smaller slices cost more in the
// runs' set-up than they save (docs/performance.md).
inline constexpr int64_t kSliceBytes = int64_t{4} << 20;

class SparseSampler final : public Sampler {
 public:
  // Builds the sparse form of `tables`, which must hold counts that match their topics and
  // priors that pass SparsePriorsUsable. With more than one thread the sweep is shared out by a
  // BlockPlan of BlocksForThreads(threads) parts. Throws std::bad_alloc, or std::system_error
  // when a thread cannot start. `wide_pairs` keeps the word lists in 64 bits even where they
  // fit in 32 (for tests: the draws are the same either way); `slice_bytes` sizes the slices
  // of the by-word order (for tests: small slices visit the same tokens in another order).
  SparseSampler(SamplerTables tables, int32_t threads, RandomSource& random,
                bool wide_pairs = false, SparseOrder order = SparseOrder::kChosen,
                int64_t slice_bytes = kSliceBytes);
  ~SparseSampler() override;

  // One sweep over every token. The topics, the document counts, the own word rows and the
  // topic totals are current only after SyncTables.
  void Sweep() override;

  // Writes the topics, the document counts, the own word rows and the own topic totals from
  // the sparse form.
  void SyncTables() override;

 private:
  struct alignas(64) Part {
    AlignedVector<int64_t> totals;  // K: this part's copy of the summed topic totals
    AlignedVector<double> inverse;  // K: 1 / (totals[k] + V beta)
    // K: (n_mk + alpha) * inverse[k], m the current document; by word, scratch for the
    // document bucket's block sums.
    AlignedVector<double> coefficient;
    AlignedVector<double> word_terms;  // scratch: the word bucket's terms (by word: the document's)
    AlignedVector<int32_t> doc_local;  // K: n_mk of the current document m, 0 elsewhere
    // By word: n_wk of the current word (0 elsewhere), its slot in the tree (-1 elsewhere),
    // the topic of every slot, and the sum tree over the slots' alpha-free word terms
    // n_wk / (n_k + V beta): leaves at tree[leaves + slot], node i the sum of 2i and 2i + 1.
    AlignedVector<double> word_local;
    AlignedVector<int32_t> slot_of;
    AlignedVector<int32_t> slot_topic;
    AlignedVector<double> tree;
    double inverse_sum = 0.0;  // sum of inverse[k], times alpha_k when the prior is per topic
    int64_t least_total = 0;   // at most the least of totals[k]
    RandomStream stream;
  };

  void MakeWordLists(bool wide_pairs);
  void MakeDocumentEntries();
  void MakeParts(int32_t parts);
  void StartRound(Part& part);
  template <typename Pair>
  void FillWords(std::vector<Pair>& word_pairs);
  void SampleBlock(Part& part, int32_t shard, int32_t group);
  template <bool kPerTopic>
  void SampleBlockWith(Part& part, int32_t shard, int32_t group);
  template <typename Pair, bool kPerTopic>
  void SampleWith(Part& part, int32_t shard, int32_t group, Pair* word_pairs,
                  const Prior<kPerTopic>& prior);
  std::vector<int32_t> SliceShard(int32_t shard) const;
  void LayOutByWord();
  template <typename Pair, bool kPerTopic>
  void SampleWords(Part& part, int32_t shard, int32_t group, Pair* word_pairs,
                   const Prior<kPerTopic>& prior);

  SamplerTables tables_;
  double alpha_most_ = 0.0;  // the largest alpha_k of a per-topic prior
  RandomSource& random_;
  BlockPlan plan_;
  std::unique_ptr<WorkerPool> pool_;
  int64_t slice_bytes_ = kSliceBytes;
  bool by_word_ = false;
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
  // doc x non-zero topic: the topics with tokens in document m, each with its count beside
  // it, so visiting the document by word reads one line; by word in falling order of count, by
  // document in no particular order. The sweep reads only these: a dense document row is K
  // counts that a thread would fetch again in every round.
  using DocEntry = DocTopicEntry;
  std::vector<DocEntry> doc_entries_;
  std::vector<int64_t> doc_begin_;
  std::vector<int32_t> doc_size_;
  // By word: the tokens of every shard ordered by word group, word, document and position, with
  // their topics beside them (written to the tables by SyncTables), and the runs of one
  // word: run r of shard p covers tokens run_first_[r] .. run_first_[r + 1] - 1 of word
  // run_word_[r]; the runs of group g of shard p are run_start_[p * (parts + 1) + g] .. the
  // next entry - 1.
  struct Token {
    int32_t doc;
    int32_t position;
    int32_t topic;
  };
  std::vector<Token> tokens_;
  // By document with more than one part: the tokens of every block, whose topics SyncTables
  // writes to the tables.
  BlockTokens block_tokens_;
  std::vector<int32_t> run_word_;
  std::vector<int64_t> run_first_;
  std::vector<int64_t> run_start_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_SPARSE_SAMPLER_H_
