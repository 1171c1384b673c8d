#include "engine/mh_sampler.h"

#include <algorithm>
#include <cstddef>
#include <limits>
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
  const int32_t docs = tables_.doc_count();
  const int32_t parts = BlocksForThreads(threads);
  plan_ = MakeBlockPlan(tables_, parts);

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

  // Every word's tokens, documents in order.
  token_begin_.assign(static_cast<size_t>(words) + 1, 0);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* row = tables_.words[static_cast<size_t>(m)];
    for (int32_t n = 0; n < tables_.lengths[static_cast<size_t>(m)]; ++n) {
      ++token_begin_[static_cast<size_t>(row[n]) + 1];
    }
  }
  for (int32_t w = 0; w < words; ++w) {
    token_begin_[static_cast<size_t>(w) + 1] += token_begin_[static_cast<size_t>(w)];
  }
  const int64_t token_total = token_begin_.back();
  if (token_total > int64_t{UINT32_MAX}) throw std::length_error("too many tokens");
  // A word step reads both at a random place.
  narrow_copy_ = topic_count <= kNarrowTopics;
  const bool narrow = narrow_copy_;
  if (narrow) {
    word_topics16_.reserve(static_cast<size_t>(token_total));
    AdviseHugePages(word_topics16_.data(), word_topics16_.capacity() * sizeof(uint16_t));
    word_topics16_.assign(static_cast<size_t>(token_total), 0);
  } else {
    word_topics32_.reserve(static_cast<size_t>(token_total));
    AdviseHugePages(word_topics32_.data(), word_topics32_.capacity() * sizeof(int32_t));
    word_topics32_.assign(static_cast<size_t>(token_total), 0);
  }
  copy_of_.reserve(static_cast<size_t>(token_total));
  AdviseHugePages(copy_of_.data(), copy_of_.capacity() * sizeof(uint32_t));
  copy_of_.assign(static_cast<size_t>(token_total), 0);
  doc_first_.assign(static_cast<size_t>(docs) + 1, 0);
  {
    std::vector<int64_t> next(token_begin_.begin(), token_begin_.end() - 1);
    for (int32_t m = 0; m < docs; ++m) {
      const size_t doc_at = static_cast<size_t>(m);
      const int32_t* row = tables_.words[doc_at];
      const int32_t* topics = tables_.topics[doc_at];
      doc_first_[doc_at + 1] = doc_first_[doc_at] + tables_.lengths[doc_at];
      for (int32_t n = 0; n < tables_.lengths[doc_at]; ++n) {
        const int64_t at = next[static_cast<size_t>(row[n])]++;
        if (narrow) {
          word_topics16_[static_cast<size_t>(at)] = static_cast<uint16_t>(topics[n]);
        } else {
          word_topics32_[static_cast<size_t>(at)] = topics[n];
        }
        copy_of_[static_cast<size_t>(doc_first_[doc_at] + n)] = static_cast<uint32_t>(at);
      }
    }
  }

  // Inference: the trained rows never change, so their tables are built once.
  base_begin_.assign(static_cast<size_t>(words) + 1, 0);
  base_total_.assign(static_cast<size_t>(words), 0.0);
  if (tables_.base_word_counts != nullptr) {
    for (int32_t w = 0; w < words; ++w) {
      const int32_t* base = (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
      int64_t held = 0;
      for (int32_t k = 0; k < topic_count; ++k) held += base[k] > 0 ? 1 : 0;
      base_begin_[static_cast<size_t>(w) + 1] = base_begin_[static_cast<size_t>(w)] + held;
    }
    base_slots_.assign(static_cast<size_t>(base_begin_.back()), AliasSlot{0, 0, 0});
    std::vector<double> weights;
    std::vector<int32_t> outcomes;
    std::vector<int32_t> small;
    std::vector<int32_t> large;
    std::vector<double> scaled;
    for (int32_t w = 0; w < words; ++w) {
      const int32_t* base = (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
      weights.clear();
      outcomes.clear();
      for (int32_t k = 0; k < topic_count; ++k) {
        if (base[k] > 0) {
          weights.push_back(base[k]);
          outcomes.push_back(k);
        }
      }
      if (weights.empty()) continue;
      base_total_[static_cast<size_t>(w)] = BuildAliasSlots(
          weights.data(), outcomes.data(), static_cast<int32_t>(weights.size()),
          base_slots_.data() + base_begin_[static_cast<size_t>(w)], small, large, scaled);
    }
  }

  word_spans_.resize(static_cast<size_t>(words));
  for (size_t w = 0; w < word_spans_.size(); ++w) {
    word_spans_[w] = {static_cast<uint32_t>(token_begin_[w]),
                      static_cast<int32_t>(token_begin_[w + 1] - token_begin_[w])};
  }
  LayOutBlocks();

  parts_.resize(static_cast<size_t>(parts));
  for (Part& part : parts_) {
    part.totals = totals_;
    part.doc_counts.assign(k_size, 0);
  }
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
}

MhSampler::~MhSampler() = default;

void MhSampler::LayOutBlocks() {
  const int32_t parts = plan_.parts;
  const size_t blocks = static_cast<size_t>(parts) * static_cast<size_t>(parts);
  run_begin_.assign(blocks + 1, 0);
  block_begin_.assign(blocks + 1, 0);
  std::vector<uint32_t> copies;
  if (parts > 1) {
    copies.reserve(copy_of_.size());
    block_positions_.reserve(copy_of_.size());
    block_words_.reserve(copy_of_.size());
  }
  for (int32_t p = 0; p < parts; ++p) {
    for (int32_t g = 0; g < parts; ++g) {
      const size_t b = static_cast<size_t>(p) * static_cast<size_t>(parts) + g;
      run_begin_[b] = static_cast<int64_t>(runs_.size());
      block_begin_[b] = parts > 1 ? static_cast<int64_t>(copies.size()) : 0;
      for (int32_t m = plan_.shard_begin[static_cast<size_t>(p)];
           m < plan_.shard_begin[static_cast<size_t>(p) + 1]; ++m) {
        const size_t doc_at = static_cast<size_t>(m);
        if (parts == 1) {
          if (tables_.lengths[doc_at] > 0) runs_.push_back({m, tables_.lengths[doc_at]});
          continue;
        }
        const int32_t* first = nullptr;
        const int32_t* last = nullptr;
        plan_.Range(m, g, &first, &last);
        if (first == last) continue;
        runs_.push_back({m, static_cast<int32_t>(last - first)});
        for (; first < last; ++first) {
          copies.push_back(copy_of_[static_cast<size_t>(doc_first_[doc_at] + *first)]);
          block_positions_.push_back(*first);
          block_words_.push_back(tables_.words[doc_at][*first]);
        }
      }
    }
  }
  run_begin_[blocks] = static_cast<int64_t>(runs_.size());
  block_begin_[blocks] = static_cast<int64_t>(copy_of_.size());
  // With one part the block is the documents in order, as copy_of_ already is.
  if (parts > 1) copy_of_ = std::move(copies);
  doc_first_ = {};
  // What is left of the plan that the sweep reads: its shards.
  plan_.order = {};
  plan_.doc_start = {};
  plan_.group_start = {};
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
  const WordSpan* const spans = word_spans_.data();
  TopicCopy* const copies = WordTopics<TopicCopy>();
  const uint32_t* const copy_of = copy_of_.data();
  const int32_t* const block_positions = block_positions_.data();
  const int32_t* const block_words = block_words_.data();
  const Run* const runs = runs_.data();
  const bool parted = plan_.parts > 1;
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
  };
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
  };
  auto advance = [&](Cursor& c) {
    ++c.t;
    if (++c.i < c.count) return;
    c.i = 0;
    ++c.run;
    enter(c);
  };
  // The counts of the document being sampled, counted from its topics when its first token of
  // the block comes up and cleared when the next document's does.
  int32_t* doc_counts = part.doc_counts.data();
  const MhShared<TopicCopy> shared = {copies, doc_counts, totals};
  const int32_t* counted = nullptr;
  int32_t counted_length = 0;
  // A row of few topics against the document's tokens is cleared whole, which is cheaper than
  // going over the tokens again (with many threads a document is counted in every round).
  auto clear_document = [&]() {
    if (topic_count <= 2 * counted_length) {
      std::fill(doc_counts, doc_counts + topic_count, 0);
    } else {
      ClearTopicCounts(counted, counted_length, doc_counts);
    }
  };
  auto count_document = [&](const MhToken<TopicCopy>& a) {
    if (a.topics == counted) return;
    if (counted != nullptr) clear_document();
    AddTopicCounts(a.topics, a.length, doc_counts);
    counted = a.topics;
    counted_length = a.length;
  };
  // The word of a token, for its proposal (and for inference its trained row).
  auto fill_word = [&](int32_t w, MhWord<TopicCopy> * word) __attribute__((always_inline)) {
    const WordSpan span = spans[w];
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
        const int64_t base_first = base_begin_[at];
        word->base_counts = (*tables_.base_word_counts)[tables_.base_row_of_word[at]];
        word->base_slots = base_slots_.data() + base_first;
        word->base_size = static_cast<int32_t>(base_begin_[at + 1] - base_first);
        word->base_total = base_total_[at];
      }
    }
  };
  // The stages are forced inline: left a call, one that only asks the cache for lines looks free
  // of effects to the compiler, which then drops it.
  auto locate = [&](const Cursor& c, MhToken<TopicCopy>& a) __attribute__((always_inline)) {
    const size_t t = static_cast<size_t>(c.t);
    a.topics = c.topics;
    a.length = c.length;
    a.position = parted ? block_positions[t] : c.i;
    a.word = parted ? block_words[t] : c.words[c.i];
    a.copy = copy_of[t];
    __builtin_prefetch(spans + a.word);
  };
  auto draw = [&](MhToken<TopicCopy> & a) __attribute__((always_inline)) {
    MhWord<TopicCopy> word;
    fill_word(a.word, &word);
    a.counts = word.counts;
    const double u_word = Uniform53(stream.Next());
    const double u_doc = Uniform53(stream.Next());
    a.accepts = stream.Next();
    MhChooseWordProposal<kBase>(priors, word, u_word, stream, a);
    MhChooseDocProposal(priors, a.topics, a.length, u_doc, stream, a);
    __builtin_prefetch(a.word_proposal);
    __builtin_prefetch(a.counts + a.topics[a.position]);
    __builtin_prefetch(copies + a.copy, 1);
  };
  auto fetch = [&](const MhToken<TopicCopy>& a) __attribute__((always_inline)) {
    __builtin_prefetch(a.counts + *a.word_proposal);
    __builtin_prefetch(a.counts + *a.doc_proposal);
  };

  // The proposals are drawn from the stream in the tokens' order, a batch's after the batch
  // two before it has been sampled.
  Cursor lead = {run_begin_[block], 0, 0, block_begin_[block], nullptr, nullptr, 0};
  enter(lead);
  int64_t located = 0;
  auto locate_batch = [&](int64_t from) __attribute__((always_inline)) {
    for (int64_t j = from; j < from + kBatch && lead.run < end_run; ++j) {
      locate(lead, ahead[j & kMask]);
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
      count_document(a);
      const int32_t* base = nullptr;
      if constexpr (kBase) {
        if (tables_.base_word_counts != nullptr) {
          base = (*tables_.base_word_counts)[tables_.base_row_of_word[static_cast<size_t>(a.word)]];
        }
      }
      MhResample<kRatio, kBase>(
          priors, a, base, shared, [&](MhWord<TopicCopy>* word) { fill_word(a.word, word); },
          stream);
    }
  }
  if (counted != nullptr) clear_document();
  part.stream = stream;
}

void MhSampler::Sweep() {
  SweepHandedOn(
      parts_, pool_.get(), random_,
      [this](Part& part, int32_t shard, int32_t group) {
        const bool base = tables_.base_word_counts != nullptr;
        if (ratio_ == MhRatio::kWithoutProposal) {
          if (narrow_copy_) {
            SampleBlock<MhRatio::kWithoutProposal, true, uint16_t>(part, shard, group);
          } else {
            SampleBlock<MhRatio::kWithoutProposal, true, int32_t>(part, shard, group);
          }
        } else if (narrow_copy_) {
          if (base) {
            SampleBlock<MhRatio::kExact, true, uint16_t>(part, shard, group);
          } else {
            SampleBlock<MhRatio::kExact, false, uint16_t>(part, shard, group);
          }
        } else if (base) {
          SampleBlock<MhRatio::kExact, true, int32_t>(part, shard, group);
        } else {
          SampleBlock<MhRatio::kExact, false, int32_t>(part, shard, group);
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

}  // namespace torvane::internal
