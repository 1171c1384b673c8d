#include "engine/mh_sampler.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "engine/block_rounds.h"
#include "util/memory.h"

namespace torvane::internal {

namespace {

// Up to this many topics the word-ordered copy of the topics takes 16 bits a token.
constexpr int32_t kNarrowTopics = 65536;

// Cycles of a word and a document step per token. Two reached no better likelihood in the same
// sampling time (docs/performance.md).
constexpr int32_t kMhCycles = 1;

// Documents' pairs are kept when they take at most this share of the memory still available
// without swapping.
constexpr uint64_t kSpareMemoryShare = 4;

// With more than one thread, shards of documents for each word group: a thread that would wait
// on a late shard takes another's block (engine/block_rounds.h).
constexpr int32_t kShardsPerGroup = 2;
// The first-level data cache of the cores this was tuned on.
constexpr size_t kFirstLevelBytes = 32 * 1024;

// A document's pairs asked for ahead of its visit, at most.
constexpr int32_t kPairsAhead = 64;

// Asks the cache for the line at p to be written: a line last written by another core comes
// over once, owned, instead of shared first and owned only when the write comes.
inline __attribute__((always_inline)) void PrefetchToWrite(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}

// Collects the topics a row holds (its entries above 0) and their counts, in the order of the
// topics, and returns how many. A row holds its topics at random, so a group's entries are
// written without a branch on each (the place moves on past the held ones only), but most of a
// trained row is zeros, and a group of zeros, found by one test, is passed over.
int32_t CollectHeld(const int32_t* row, int32_t topic_count, double* weights, int32_t* outcomes) {
  constexpr int32_t kGroup = 16;
  int32_t held = 0;
  auto collect = [&](int32_t from, int32_t to) {
    for (int32_t k = from; k < to; ++k) {
      weights[held] = row[k];
      outcomes[held] = k;
      held += static_cast<int32_t>(row[k] > 0);
    }
  };
  int32_t k = 0;
  for (; k + kGroup <= topic_count; k += kGroup) {
    int32_t any = 0;
    for (int32_t i = 0; i < kGroup; ++i) any |= row[k + i];
    if (any != 0) collect(k, k + kGroup);
  }
  collect(k, topic_count);
  return held;
}

}  // namespace

bool MhPriorsUsable(const SamplerTables& tables) {
  const double most = std::numeric_limits<double>::max();
  const double k_beta = tables.topic_count * tables.beta;
  if (!(tables.beta > 0.0 && tables.beta <= most && tables.v_beta > 0.0 && tables.v_beta <= most &&
        k_beta <= most)) {
    return false;
  }
  if (tables.topic_alpha == nullptr) {
    return tables.alpha > 0.0 && tables.alpha <= most && tables.alpha * tables.topic_count <= most;
  }
  // A per-topic prior: every alpha_k above 0 and their sum finite.
  double sum = 0.0;
  for (int32_t k = 0; k < tables.topic_count; ++k) {
    if (!(tables.topic_alpha[k] > 0.0 && tables.topic_alpha[k] <= most)) return false;
    sum += tables.topic_alpha[k];
  }
  return sum <= most;
}

MhSampler::MhSampler(SamplerTables tables, int32_t threads, RandomSource& random,
                     std::vector<double> alpha, MhRatio ratio, int32_t cycles)
    : tables_(std::move(tables)), random_(random), ratio_(ratio), alpha_(std::move(alpha)) {
  const int32_t topic_count = tables_.topic_count;
  const size_t k_size = static_cast<size_t>(topic_count);
  const int32_t words = tables_.word_count();
  const int32_t parts = BlocksForThreads(threads);
  plan_ =
      MakeBlockPlan(tables_, parts, /*with_order=*/false, parts > 1 ? kShardsPerGroup * parts : 1);

  if (alpha_.empty()) alpha_.assign(k_size, tables_.alpha);
  double alpha_sum = 0.0;
  bool symmetric = true;
  for (double a : alpha_) {
    alpha_sum += a;
    symmetric = symmetric && a == alpha_[0];
  }
  if (!symmetric) alpha_slots_ = AliasTable(alpha_).slots();
  priors_.topic_count = topic_count;
  priors_.alpha = alpha_.data();
  priors_.alpha_sum = alpha_sum;
  priors_.alpha_slots = symmetric ? nullptr : alpha_slots_.data();
  priors_.alpha_mask = symmetric ? 0 : -1;
  priors_.beta = tables_.beta;
  priors_.v_beta = tables_.v_beta;
  priors_.k_beta = topic_count * tables_.beta;
  priors_.per_beta = 1.0 / tables_.beta;
  priors_.per_alpha = 1.0 / alpha_[0];
  priors_.cycles = cycles > 0 ? cycles : kMhCycles;

  totals_.assign(k_size, 0);
  for (size_t k = 0; k < k_size; ++k) {
    totals_[k] = (*tables_.own_topic_total)[k];
    if (tables_.base_topic_total != nullptr) totals_[k] += (*tables_.base_topic_total)[k];
  }

  narrow_copy_ = topic_count <= kNarrowTopics;
  LayOutTokens();

  // Inference: the trained rows never change, so their tables are built once, on the threads
  // (the MPI program builds a sampler over every slice of a sweep, each with its own trained
  // rows).
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
  base_rows_.assign(static_cast<size_t>(words), BaseRow{});
  if (tables_.base_word_counts != nullptr) {
    const int32_t workers = pool_ ? pool_->parts() : 1;
    auto for_words = [&](const auto& fn) {
      auto range = [&](int32_t worker) {
        fn(worker, static_cast<int32_t>(int64_t{words} * worker / workers),
           static_cast<int32_t>(int64_t{words} * (worker + 1) / workers));
      };
      if (pool_) {
        pool_->Run(range);
      } else {
        range(0);
      }
    };
    // One pass over the rows: each worker collects its words' entries and builds their slots
    // into blocks of its own, a word's slots within one block. A block holds at least 16 rows
    // of K, so at most a sixteenth of it is left over when a row does not fit.
    const size_t block_slots = std::max<size_t>(16 * k_size, size_t{1} << 16);
    struct Scratch {
      std::vector<double> weights;
      std::vector<int32_t> outcomes;
      std::vector<int32_t> small;
      std::vector<int32_t> large;
      std::vector<double> scaled;
      std::vector<std::unique_ptr<AliasSlot[]>> blocks;
      size_t block_used = 0;
      std::exception_ptr failure;
    };
    std::vector<Scratch> scratches(static_cast<size_t>(workers));
    for (Scratch& scratch : scratches) {
      scratch.weights.resize(k_size);
      scratch.outcomes.resize(k_size);
      scratch.small.reserve(k_size);
      scratch.large.reserve(k_size);
      scratch.scaled.reserve(k_size);
    }
    for_words([&](int32_t worker, int32_t first, int32_t last) {
      Scratch& scratch = scratches[static_cast<size_t>(worker)];
      // A job on the threads must not throw: a block that cannot be had is reported after.
      try {
        for (int32_t w = first; w < last; ++w) {
          const int32_t* row = (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
          const int32_t held =
              CollectHeld(row, topic_count, scratch.weights.data(), scratch.outcomes.data());
          if (held == 0) continue;
          if (scratch.blocks.empty() || scratch.block_used + held > block_slots) {
            // Every slot is written by the build: the block is not cleared first.
            scratch.blocks.emplace_back(new AliasSlot[block_slots]);
            scratch.block_used = 0;
          }
          AliasSlot* slots = scratch.blocks.back().get() + scratch.block_used;
          BaseRow& base = base_rows_[static_cast<size_t>(w)];
          base.slots = slots;
          base.size = held;
          base.total = BuildAliasSlots(scratch.weights.data(), scratch.outcomes.data(), held, slots,
                                       scratch.small, scratch.large, scratch.scaled);
          scratch.block_used += static_cast<size_t>(held);
        }
      } catch (...) {
        scratch.failure = std::current_exception();
      }
    });
    for (Scratch& scratch : scratches) {
      if (scratch.failure) std::rethrow_exception(scratch.failure);
      for (auto& block : scratch.blocks) base_blocks_.push_back(std::move(block));
    }
  }

  KeepDocumentPairs();
  int32_t longest = 0;
  for (int32_t m = 0; m < tables_.doc_count(); ++m) {
    longest = std::max(longest, tables_.lengths[static_cast<size_t>(m)]);
  }
  parts_.resize(static_cast<size_t>(plan_.shards));
  for (Part& part : parts_) {
    part.totals = totals_;
    part.doc_counts.assign(k_size, 0);
    if (!doc_pairs_.empty()) {
      part.moved.assign(static_cast<size_t>(longest) + 1, 0);
      // A document's pairs and the topics its tokens moved to.
      part.gathered.assign(2 * static_cast<size_t>(longest) + 1, 0);
    }
  }
}

MhSampler::~MhSampler() = default;

void MhSampler::KeepDocumentPairs() {
  const int32_t topic_count = tables_.topic_count;
  if (plan_.parts < 2 || topic_count > kNarrowTopics) return;
  const int32_t docs = tables_.doc_count();
  std::vector<int64_t> begin(static_cast<size_t>(docs) + 1, 0);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t length = tables_.lengths[static_cast<size_t>(m)];
    const int64_t room = length < kNarrowTopics ? std::min(length, topic_count) + 1 : 0;
    begin[static_cast<size_t>(m) + 1] = begin[static_cast<size_t>(m)] + room;
  }
  uint64_t bytes = 0;
  AddBytes(&bytes, static_cast<uint64_t>(begin.back()), sizeof(uint32_t));
  AddBytes(&bytes, static_cast<uint64_t>(docs), sizeof(int64_t) + sizeof(int32_t));
  if (bytes > AvailableRamBytes() / kSpareMemoryShare) return;
  try {
    doc_pairs_.assign(static_cast<size_t>(begin.back()), 0);
    doc_pairs_held_.assign(static_cast<size_t>(docs), -1);
  } catch (const std::bad_alloc&) {
    doc_pairs_ = {};
    doc_pairs_held_ = {};
    return;
  }
  doc_pairs_begin_ = std::move(begin);
}

void MhSampler::LayOutTokens() {
  const int32_t parts = plan_.parts;
  const int32_t shards = plan_.shards;
  const int32_t per_group = shards / parts;
  const size_t stride = static_cast<size_t>(parts);
  const size_t blocks = static_cast<size_t>(shards) * stride;
  const int32_t words = tables_.word_count();
  const int32_t docs = tables_.doc_count();
  auto group_of = [&](int32_t w) {
    return parts > 1 ? plan_.group_of_word[static_cast<size_t>(w)] : 0;
  };
  auto shard_of = [&](int32_t m) {
    return static_cast<int32_t>(
               std::upper_bound(plan_.shard_begin.begin() + 1, plan_.shard_begin.end(), m) -
               plan_.shard_begin.begin()) -
           1;
  };

  // Every word's tokens and, of them, those in the shards before the first that takes the word's
  // group in a sweep (group g goes to shards per_group * g, per_group * g + 1, ... in turn);
  // every block's runs and tokens.
  std::vector<int64_t> word_tokens(static_cast<size_t>(words), 0);
  std::vector<int64_t> before(static_cast<size_t>(words), 0);
  std::vector<int64_t> block_runs(blocks, 0);
  std::vector<int64_t> block_size(blocks, 0);
  std::vector<int32_t> in_group(stride, 0);
  int32_t longest = 0;
  for (int32_t p = 0; p < shards; ++p) {
    for (int32_t m = plan_.shard_begin[static_cast<size_t>(p)];
         m < plan_.shard_begin[static_cast<size_t>(p) + 1]; ++m) {
      const int32_t* row = tables_.words[static_cast<size_t>(m)];
      const int32_t length = tables_.lengths[static_cast<size_t>(m)];
      longest = std::max(longest, length);
      for (int32_t n = 0; n < length; ++n) {
        const int32_t g = group_of(row[n]);
        ++word_tokens[static_cast<size_t>(row[n])];
        if (p < per_group * g) ++before[static_cast<size_t>(row[n])];
        ++in_group[static_cast<size_t>(g)];
      }
      for (size_t g = 0; g < stride; ++g) {
        if (in_group[g] == 0) continue;
        block_runs[static_cast<size_t>(p) * stride + g] += 1;
        block_size[static_cast<size_t>(p) * stride + g] += in_group[g];
        in_group[g] = 0;
      }
    }
  }

  // The words' spans, group by group, each group's words in their order.
  group_first_.assign(stride + 1, 0);
  for (int32_t w = 0; w < words; ++w) ++group_first_[static_cast<size_t>(group_of(w)) + 1];
  int32_t widest = 0;
  for (size_t g = 0; g < stride; ++g) {
    widest = std::max(widest, group_first_[g + 1]);
    group_first_[g + 1] += group_first_[g];
  }
  std::vector<int32_t> span_of(static_cast<size_t>(words), 0);
  {
    std::vector<int32_t> fill(group_first_.begin(), group_first_.end() - 1);
    for (int32_t w = 0; w < words; ++w) {
      span_of[static_cast<size_t>(w)] = fill[static_cast<size_t>(group_of(w))]++;
    }
  }
  // The copy follows the spans, so a group's copies lie side by side too.
  word_spans_.assign(static_cast<size_t>(words), WordSpan{0, 0, 0, 0});
  for (int32_t w = 0; w < words; ++w) word_spans_[static_cast<size_t>(span_of[w])].word = w;
  int64_t token_total = 0;
  for (WordSpan& span : word_spans_) {
    span.count = static_cast<int32_t>(word_tokens[static_cast<size_t>(span.word)]);
    span.first = static_cast<uint32_t>(token_total);
    token_total += span.count;
    if (token_total > int64_t{UINT32_MAX}) throw std::length_error("too many tokens");
  }

  // A word step reads the copy at a random place.
  if (narrow_copy_) {
    word_topics16_.reserve(static_cast<size_t>(token_total));
    AdviseHugePages(word_topics16_.data(), word_topics16_.capacity() * sizeof(uint16_t));
    word_topics16_.assign(static_cast<size_t>(token_total), 0);
  } else {
    word_topics32_.reserve(static_cast<size_t>(token_total));
    AdviseHugePages(word_topics32_.data(), word_topics32_.capacity() * sizeof(int32_t));
    word_topics32_.assign(static_cast<size_t>(token_total), 0);
  }
  run_begin_.assign(blocks + 1, 0);
  block_begin_.assign(blocks + 1, 0);
  for (size_t b = 0; b < blocks; ++b) {
    run_begin_[b + 1] = run_begin_[b] + block_runs[b];
    block_begin_[b + 1] = block_begin_[b] + (parts > 1 ? block_size[b] : 0);
  }
  runs_.assign(static_cast<size_t>(run_begin_[blocks]), Run{0, 0});
  narrow_tokens_ = longest <= 65536 && widest <= 65536;
  if (parts > 1) {
    if (narrow_tokens_) {
      block_tokens16_.assign(static_cast<size_t>(block_begin_[blocks]), BlockToken<uint16_t>{0, 0});
    } else {
      block_tokens32_.assign(static_cast<size_t>(block_begin_[blocks]), BlockToken<int32_t>{0, 0});
    }
  }

  // Every token into its word's copy, at its place in the sweep's order: the word's tokens
  // counted so far in document order, less those of the shards its group reaches later, which
  // come after the rest. And into its block's stream and runs.
  std::vector<int64_t> seen(static_cast<size_t>(words), 0);
  std::vector<int64_t> run_next(run_begin_.begin(), run_begin_.end() - 1);
  std::vector<int64_t> token_next(block_begin_.begin(), block_begin_.end() - 1);
  for (int32_t m = 0; m < docs; ++m) {
    const size_t doc_at = static_cast<size_t>(m);
    const int32_t* row = tables_.words[doc_at];
    const int32_t* topics = tables_.topics[doc_at];
    const int32_t length = tables_.lengths[doc_at];
    if (length == 0) continue;
    const int32_t p = parts > 1 ? shard_of(m) : 0;
    for (int32_t n = 0; n < length; ++n) {
      const int32_t w = row[n];
      const size_t word_at = static_cast<size_t>(w);
      const int32_t g = group_of(w);
      const WordSpan& span = word_spans_[static_cast<size_t>(span_of[word_at])];
      int64_t place = seen[word_at]++ - before[word_at];
      if (place < 0) place += span.count;
      const size_t at = static_cast<size_t>(span.first) + static_cast<size_t>(place);
      if (narrow_copy_) {
        word_topics16_[at] = static_cast<uint16_t>(topics[n]);
      } else {
        word_topics32_[at] = topics[n];
      }
      ++in_group[static_cast<size_t>(g)];
      if (parts == 1) continue;
      const size_t b = static_cast<size_t>(p) * stride + static_cast<size_t>(g);
      const int32_t local = span_of[word_at] - group_first_[static_cast<size_t>(g)];
      const size_t t = static_cast<size_t>(token_next[b]++);
      if (narrow_tokens_) {
        block_tokens16_[t] = {static_cast<uint16_t>(n), static_cast<uint16_t>(local)};
      } else {
        block_tokens32_[t] = {n, local};
      }
    }
    for (size_t g = 0; g < stride; ++g) {
      if (in_group[g] == 0) continue;
      runs_[static_cast<size_t>(run_next[static_cast<size_t>(p) * stride + g]++)] = {m,
                                                                                     in_group[g]};
      in_group[g] = 0;
    }
  }
  // What is left of the plan that the sweep reads: its shards.
  plan_.group_of_word = {};
}

template <>
uint16_t* MhSampler::WordTopics<uint16_t>() {
  return word_topics16_.data();
}

template <>
int32_t* MhSampler::WordTopics<int32_t>() {
  return word_topics32_.data();
}

template <MhRatio kRatio, bool kBase, typename TopicCopy>
void MhSampler::SampleBlock(Part& part, int32_t shard, int32_t group) {
  int64_t* totals = part.totals.data();
  // Copies, so that they can stay in registers: the counts' writes could alias the originals.
  RandomStream stream = part.stream;
  const MhPriors priors = priors_;
  const int32_t topic_count = priors.topic_count;
  int32_t* const counts_first = (*tables_.own_word_counts)[0];
  const size_t counts_stride = tables_.own_word_counts->stride();
  WordSpan* const spans = word_spans_.data();
  TopicCopy* const copies = WordTopics<TopicCopy>();
  const Run* const runs = runs_.data();
  const bool parted = plan_.parts > 1;
  const bool narrow_tokens = narrow_tokens_;
  const BlockToken<uint16_t>* const tokens16 = block_tokens16_.data();
  const BlockToken<int32_t>* const tokens32 = block_tokens32_.data();
  // A token's word is its entry in word_spans_: with more than one part, the group's first
  // entry and the word's index in the group.
  const int32_t group_first = group_first_[static_cast<size_t>(group)];
  // A token's reads miss the cache: its word's place in the copy, the topic of the word's token
  // its word step proposes, its own entry in the copy, and the word's counts under its topic and
  // under the proposed ones (the document's counts lie in the part's row, which stays in the
  // cache). So the cache is asked for them in three stages ahead of the token, each for what
  // the one before has made readable, in batches of kBatch tokens (a stage's loop over a batch
  // keeps only its own values in registers): 3 batches before, for the word's place; 2 before
  // (where the proposals are drawn), for the proposed token, the own entry and the count under
  // the token's topic; 1 before, for the counts under the proposed topics. The block's tokens
  // are one stream across its documents: with many threads a document holds only a few tokens
  // of a block.
  constexpr int32_t kBatch = 8;
  constexpr int32_t kAhead = 4 * kBatch;
  constexpr int32_t kMask = kAhead - 1;
  MhToken<TopicCopy> ahead[kAhead];
  int32_t ahead_doc[kAhead];
  // The block's tokens in order: run `run` (a document: its topics, words and length), its i-th
  // token; token t of the block.
  struct Cursor {
    int64_t run;
    int32_t i;
    int32_t count;  // the run's tokens
    int64_t t;
    int32_t* topics;
    const int32_t* words;
    int32_t length;
    int32_t doc;
  };
  const bool paired = !doc_pairs_.empty();
  const size_t block =
      static_cast<size_t>(shard) * static_cast<size_t>(plan_.parts) + static_cast<size_t>(group);
  const int64_t end_run = run_begin_[block + 1];
  auto enter = [&](Cursor& c) {
    if (c.run >= end_run) return;
    const size_t m = static_cast<size_t>(runs[c.run].doc);
    c.count = runs[c.run].count;
    c.topics = tables_.topics[m];
    c.words = tables_.words[m];
    c.length = tables_.lengths[m];
    c.doc = static_cast<int32_t>(m);
    // The document's pairs are read when its first token comes up and written back as its
    // visit ends, so they are asked for owned.
    if (paired && doc_pairs_held_[m] > 0) {
      const uint32_t* first = doc_pairs_.data() + doc_pairs_begin_[m];
      const int32_t held = std::min(doc_pairs_held_[m], kPairsAhead);
      for (int32_t i = 0; i < held; i += 16) PrefetchToWrite(first + i);
    }
  };
  auto advance = [&](Cursor& c) {
    ++c.t;
    if (++c.i < c.count) return;
    c.i = 0;
    ++c.run;
    enter(c);
  };
  // The counts of the document being sampled, set when its first token of the block comes up and
  // cleared when the next document's does: from its pairs where it has them (with more than one
  // part, after its first visit), else counted from its topics.
  int32_t* doc_counts = part.doc_counts.data();
  const MhShared<TopicCopy> shared = {copies, doc_counts, totals};
  const int32_t* counted = nullptr;
  int32_t counted_length = 0;
  uint32_t* const pairs_first = doc_pairs_.data();
  int32_t* const pairs_held = doc_pairs_held_.data();
  uint32_t* counted_pairs = nullptr;  // the counted document's room, null where it has none
  int32_t counted_doc = 0;
  int32_t* const moved = part.moved.data();
  uint32_t* const gathered = part.gathered.data();
  int32_t moved_count = 0;
  // A row of few topics against the document's tokens is cleared whole, which is cheaper than
  // going over the tokens again (with many threads a document is counted in every round).
  auto clear_document = [&]() {
    if (counted_pairs != nullptr) {
      // The row's topics are those of its pairs (or before its first visit, its tokens') and
      // those its tokens moved to. Each is read with its count and cleared, into the part's
      // scratch (a topic read again then shows 0); those with a count are then written into the
      // room, which can hold every topic of the document once. Two loops, so that no read waits
      // on how many pairs have been written.
      uint32_t* const read = gathered;
      int32_t candidates = 0;
      auto take = [&](int32_t k) {
        read[candidates++] = static_cast<uint32_t>(k) | static_cast<uint32_t>(doc_counts[k]) << 16;
        doc_counts[k] = 0;
      };
      const int32_t before = pairs_held[counted_doc];
      if (before < 0) {
        for (int32_t n = 0; n < counted_length; ++n) take(counted[n]);
      } else {
        for (int32_t i = 0; i < before; ++i) take(static_cast<int32_t>(counted_pairs[i] & 0xffff));
      }
      for (int32_t i = 0; i < moved_count; ++i) take(moved[i]);
      int32_t held = 0;
      for (int32_t i = 0; i < candidates; ++i) {
        counted_pairs[held] = read[i];
        held += read[i] >> 16 != 0 ? 1 : 0;
      }
      pairs_held[counted_doc] = held;
    } else if (topic_count <= 2 * counted_length) {
      std::fill(doc_counts, doc_counts + topic_count, 0);
    } else {
      ClearTopicCounts(counted, counted_length, doc_counts);
    }
  };
  auto count_document = [&](const MhToken<TopicCopy>& a, int32_t m) {
    if (a.topics == counted) return;
    if (counted != nullptr) clear_document();
    counted = a.topics;
    counted_length = a.length;
    counted_doc = m;
    moved_count = 0;
    counted_pairs = nullptr;
    if (paired) {
      const int64_t first = doc_pairs_begin_[static_cast<size_t>(m)];
      if (doc_pairs_begin_[static_cast<size_t>(m) + 1] > first) counted_pairs = pairs_first + first;
    }
    const int32_t held = counted_pairs != nullptr ? pairs_held[m] : -1;
    if (held >= 0) {
      for (int32_t i = 0; i < held; ++i) {
        const uint32_t pair = counted_pairs[i];
        doc_counts[pair & 0xffff] = static_cast<int32_t>(pair >> 16);
      }
    } else {
      AddTopicCounts(a.topics, a.length, doc_counts);
    }
  };
  // The word of a token, for its proposal (and for inference its trained row).
  auto fill_word = [&](int32_t span_at, MhWord<TopicCopy> * word) __attribute__((always_inline)) {
    const WordSpan span = spans[span_at];
    const int32_t w = span.word;
    word->counts = counts_first + static_cast<size_t>(w) * counts_stride;
    word->tokens = copies + span.first;
    word->token_count = span.count;
    word->base_counts = nullptr;
    word->base_slots = nullptr;
    word->base_size = 0;
    word->base_total = 0.0;
    if constexpr (kBase) {
      if (tables_.base_word_counts != nullptr) {
        const size_t at = static_cast<size_t>(w);
        const BaseRow& base = base_rows_[at];
        word->base_counts = (*tables_.base_word_counts)[tables_.base_row_of_word[at]];
        word->base_slots = base.slots;
        word->base_size = base.size;
        word->base_total = base.total;
      }
    }
  };
  // The stages are forced inline: left a call, one that only asks the cache for lines looks free
  // of effects to the compiler, which then drops it.
  // One instance of the loop for both widths of the streams (a branch that always goes the same
  // way), so that the kernel stays inlined in it.
  auto locate = [&](const Cursor& c, MhToken<TopicCopy>& a) __attribute__((always_inline)) {
    a.topics = c.topics;
    a.length = c.length;
    if (parted && narrow_tokens) {
      const BlockToken<uint16_t> token = tokens16[c.t];
      a.position = token.position;
      a.word = group_first + token.word;
    } else if (parted) {
      const BlockToken<int32_t> token = tokens32[c.t];
      a.position = token.position;
      a.word = group_first + token.word;
    } else {
      a.position = c.i;
      a.word = c.words[c.i];
    }
    PrefetchToWrite(spans + a.word);
    // The token's own topic, which the draw below reads and the token's step writes: the
    // document is counted only when its first token of the block is sampled, so its topics are
    // not in the cache yet.
    PrefetchToWrite(a.topics + a.position);
  };
  // The tokens are drawn in the sweep's order, so each takes its word's next entry in the copy.
  auto draw = [&](MhToken<TopicCopy> & a) __attribute__((always_inline)) {
    WordSpan& span = spans[a.word];
    a.copy = span.first + span.next++;
    MhWord<TopicCopy> word;
    fill_word(a.word, &word);
    a.counts = word.counts;
    const double u_word = Uniform53(stream.Next());
    const double u_doc = Uniform53(stream.Next());
    a.accepts = stream.Next();
    MhChooseWordProposal<kBase>(priors, word, u_word, stream, a);
    MhChooseDocProposal(priors, a.topics, a.length, u_doc, stream, a);
    __builtin_prefetch(a.word_proposal);
    // The document's topics are no longer all in the cache where its row is set from its pairs.
    if (paired) __builtin_prefetch(a.doc_proposal);
    PrefetchToWrite(a.counts + a.topics[a.position]);
    PrefetchToWrite(copies + a.copy);
  };
  // The part's totals and document row, K-sized and read at the proposed topics, outgrow the
  // first-level cache at large K (at K = 10,000 they take 120 KB).
  const bool far_rows = topic_count * (sizeof(int64_t) + sizeof(int32_t)) > kFirstLevelBytes;
  auto fetch = [&](const MhToken<TopicCopy>& a) __attribute__((always_inline)) {
    const int32_t t = *a.word_proposal;
    const int32_t d = *a.doc_proposal;
    PrefetchToWrite(a.counts + t);
    PrefetchToWrite(a.counts + d);
    if (far_rows) {
      __builtin_prefetch(totals + t);
      __builtin_prefetch(totals + d);
      __builtin_prefetch(doc_counts + t);
    }
  };

  // The proposals are drawn from the stream in the tokens' order, a batch's after the batch
  // two before it has been sampled.
  Cursor lead = {run_begin_[block], 0, 0, block_begin_[block], nullptr, nullptr, 0, 0};
  enter(lead);
  int64_t located = 0;
  auto locate_batch = [&](int64_t from) __attribute__((always_inline)) {
    for (int64_t j = from; j < from + kBatch && lead.run < end_run; ++j) {
      locate(lead, ahead[j & kMask]);
      ahead_doc[j & kMask] = lead.doc;
      advance(lead);
      ++located;
    }
  };
  auto draw_batch = [&](int64_t from) __attribute__((always_inline)) {
    const int64_t end = std::min(from + kBatch, located);
    for (int64_t j = from; j < end; ++j) draw(ahead[j & kMask]);
  };
  auto fetch_batch = [&](int64_t from) __attribute__((always_inline)) {
    const int64_t end = std::min(from + kBatch, located);
    for (int64_t j = from; j < end; ++j) fetch(ahead[j & kMask]);
  };
  for (int32_t b = 0; b < 3; ++b) locate_batch(b * kBatch);
  draw_batch(0);
  draw_batch(kBatch);
  fetch_batch(0);
  for (int64_t from = 0; from < located; from += kBatch) {
    locate_batch(from + 3 * kBatch);
    draw_batch(from + 2 * kBatch);
    fetch_batch(from + kBatch);
    const int64_t end = std::min(from + kBatch, located);
    for (int64_t j = from; j < end; ++j) {
      MhToken<TopicCopy>& a = ahead[j & kMask];
      count_document(a, ahead_doc[j & kMask]);
      const int32_t before = paired ? a.topics[a.position] : 0;
      const int32_t* base = nullptr;
      if constexpr (kBase) {
        if (tables_.base_word_counts != nullptr) {
          const size_t w = static_cast<size_t>(spans[a.word].word);
          base = (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
        }
      }
      const int32_t after = MhResample<kRatio, kBase>(
          priors, a, base, shared, [&](MhWord<TopicCopy>* word) { fill_word(a.word, word); },
          stream);
      if (paired) {
        moved[moved_count] = after;
        moved_count += after != before ? 1 : 0;
      }
    }
  }
  if (counted != nullptr) clear_document();
  part.stream = stream;
}

template <MhRatio kRatio, bool kBase>
void MhSampler::SampleBlockOf(Part& part, int32_t shard, int32_t group) {
  if (narrow_copy_) {
    SampleBlock<kRatio, kBase, uint16_t>(part, shard, group);
  } else {
    SampleBlock<kRatio, kBase, int32_t>(part, shard, group);
  }
}

void MhSampler::Sweep() {
  // Every word's tokens are reached in the order of its copy, from its first.
  for (WordSpan& span : word_spans_) span.next = 0;
  SweepInChains(
      parts_, pool_.get(), random_, plan_.parts,
      [this](Part& part, int32_t shard, int32_t group) {
        if (ratio_ == MhRatio::kWithoutProposal) {
          SampleBlockOf<MhRatio::kWithoutProposal, true>(part, shard, group);
        } else if (tables_.base_word_counts != nullptr) {
          SampleBlockOf<MhRatio::kExact, true>(part, shard, group);
        } else {
          SampleBlockOf<MhRatio::kExact, false>(part, shard, group);
        }
      },
      [this] { MergePartTotals(totals_, parts_); });
}

void MhSampler::SyncTables() {
  // A state that keeps document rows (one the sampler was handed with them) has them recounted
  // from the topics; the sweep itself counts a document only while it visits it.
  Table<int32_t>& rows = *tables_.doc_counts;
  const int32_t docs = tables_.doc_count();
  if (docs > 0 && rows.rows() == docs) {
    for (int32_t m = 0; m < docs; ++m) {
      int32_t* row = rows[m];
      std::fill(row, row + rows.cols(), 0);
      AddTopicCounts(tables_.topics[static_cast<size_t>(m)],
                     tables_.lengths[static_cast<size_t>(m)], row);
    }
  }
  const size_t topic_count = totals_.size();
  for (size_t k = 0; k < topic_count; ++k) {
    int64_t own = totals_[k];
    if (tables_.base_topic_total != nullptr) own -= (*tables_.base_topic_total)[k];
    (*tables_.own_topic_total)[k] = static_cast<int32_t>(own);
  }
}

bool MhSampler::CopiesMatchTopics() const {
  // The copy of every span's tokens against the topics of its word's tokens, both sorted.
  std::vector<int32_t> span_of(word_spans_.size(), 0);
  for (size_t at = 0; at < word_spans_.size(); ++at)
    span_of[word_spans_[at].word] = static_cast<int32_t>(at);
  std::vector<std::vector<int32_t>> topics(word_spans_.size());
  for (int32_t m = 0; m < tables_.doc_count(); ++m) {
    for (int32_t n = 0; n < tables_.lengths[static_cast<size_t>(m)]; ++n) {
      const int32_t w = tables_.words[static_cast<size_t>(m)][n];
      topics[static_cast<size_t>(span_of[static_cast<size_t>(w)])].push_back(
          tables_.topics[static_cast<size_t>(m)][n]);
    }
  }
  for (size_t at = 0; at < word_spans_.size(); ++at) {
    const WordSpan& span = word_spans_[at];
    std::vector<int32_t> copy;
    for (int32_t i = 0; i < span.count; ++i) {
      const size_t entry = static_cast<size_t>(span.first) + static_cast<size_t>(i);
      copy.push_back(narrow_copy_ ? word_topics16_[entry] : word_topics32_[entry]);
    }
    std::sort(copy.begin(), copy.end());
    std::sort(topics[at].begin(), topics[at].end());
    if (copy != topics[at]) return false;
  }
  // Every document's pairs, where it holds them, against the counts of its topics.
  for (size_t m = 0; m < doc_pairs_held_.size(); ++m) {
    if (doc_pairs_held_[m] < 0) continue;
    std::vector<int32_t> counts(static_cast<size_t>(tables_.topic_count), 0);
    AddTopicCounts(tables_.topics[m], tables_.lengths[m], counts.data());
    for (int32_t i = 0; i < doc_pairs_held_[m]; ++i) {
      const uint32_t pair = doc_pairs_[static_cast<size_t>(doc_pairs_begin_[m] + i)];
      int32_t& count = counts[pair & 0xffff];
      if (count <= 0 || count != static_cast<int32_t>(pair >> 16)) return false;
      count = 0;
    }
    if (std::count(counts.begin(), counts.end(), 0) != tables_.topic_count) return false;
  }
  return true;
}

}  // namespace torvane::internal
