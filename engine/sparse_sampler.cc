/*
 * Builds the packed word lists, document entries and per-part scratch that a sparse Gibbs sweep
 * draws from, runs the sweep, and writes the result back to the caller's tables. The constructor
 * settles the block plan and the pair width first and then the visiting order, because the token
 * layout and the scratch arrays depend on them. In a sweep, a part derives its coefficients from
 * its own copy of the topic totals, samples a block, and the copies are later merged into the
 * shared totals. The dense tables lag behind the sparse form until SyncTables unpacks it.
 */
#include "engine/sparse_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

#include "engine/block_rounds.h"
#include "engine/document_terms.h"
#include "engine/sparse_pairs.h"

namespace torvane::internal {
// The comparisons are written so that NaN fails them as well as infinity. The product test catches
// underflow: alpha = beta = 1e-200 are both positive, yet their product is 0 and the prior bucket
// would vanish.
bool SparsePriorsUsable(const SamplerTables& tables) {
  const double most = std::numeric_limits<double>::max();
  auto usable = [&](double alpha) {
    return alpha > 0.0 && alpha <= most && tables.beta > 0.0 && tables.beta <= most &&
           tables.v_beta > 0.0 && tables.v_beta <= most && alpha * tables.beta > 0.0;
  };
  if (tables.topic_alpha == nullptr) return usable(tables.alpha);
  // A per-topic prior: every alpha_k, and the sum of the prior bucket's shares, must be finite.
  double sum = 0.0;
  for (int32_t k = 0; k < tables.topic_count; ++k) {
    if (!usable(tables.topic_alpha[k])) return false;
    sum += tables.topic_alpha[k];
  }
  // Finite terms can still overflow together: two alphas of 1e308 add up to infinity, which is
  // above `most` and is refused.
  return sum <= most;
}

// Packs the non-zero topics of each word, own and base counts summed, into the room MakeWordLists
// reserved. It needs word_begin_ and topic_bits_ to be final, since they decide where a pair goes
// and how it is packed.
template <typename Pair>
void SparseSampler::FillWords(std::vector<Pair>& word_pairs) {
  const PairCode<Pair> code = CodeFor<Pair>(topic_bits_);
  const int32_t topic_count = tables_.topic_count;
  const int32_t words = tables_.word_count();
  word_pairs.assign(static_cast<size_t>(word_begin_[static_cast<size_t>(words)]), 0);
  for (int32_t w = 0; w < words; ++w) {
    const int32_t* own = (*tables_.own_word_counts)[w];
    const int32_t* base = tables_.base_word_counts == nullptr
                              ? nullptr
                              : (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
    Pair* pairs = word_pairs.data() + word_begin_[static_cast<size_t>(w)];
    int32_t size = 0;
    for (int32_t k = 0; k < topic_count; ++k) {
      // The base count is widened first, so the sum of two 32-bit counts cannot overflow.
      const int64_t count = own[k] + (base != nullptr ? int64_t{base[k]} : 0);
      if (count > 0) pairs[size++] = code.Make(count, k);
    }
    // Pairs were appended in ascending topic, and the stable sort keeps that order among equal
    // counts: counts 2, 0, 5, 2 give topics 2, 0, 3. The order therefore does not depend on the
    // pair width.
    std::stable_sort(pairs, pairs + size,
                     [&](Pair a, Pair b) { return code.Count(a) > code.Count(b); });
    word_size_[static_cast<size_t>(w)] = size;
  }
}

SparseSampler::SparseSampler(SamplerTables tables, int32_t threads, RandomSource& random,
                             bool wide_pairs, SparseOrder order, int64_t slice_bytes)
    : tables_(std::move(tables)), random_(random), slice_bytes_(slice_bytes) {
  const int32_t topic_count = tables_.topic_count;
  const int32_t parts = BlocksForThreads(threads);
  plan_ = MakeBlockPlan(tables_, parts);
  MakeWordLists(wide_pairs);
  MakeDocumentEntries();
  // The tree's indices stay in 32 bits below 2^30 leaves.
  by_word_ = (order == SparseOrder::kByWord ||
              (order == SparseOrder::kChosen && topic_count >= kByWordFromTopics)) &&
             topic_count <= (1 << 29);
  // kChosen goes by document at 299 topics and by word at 300. Above 2^29 topics even an explicit
  // kByWord ends up in the document order.
  if (by_word_) {
    // By word, a document's entries are kept in falling order of count: the draws and the
    // token's own entry are then mostly found in the first few.
    for (int32_t m = 0; m < tables_.doc_count(); ++m) {
      DocEntry* entries = doc_entries_.data() + doc_begin_[static_cast<size_t>(m)];
      std::stable_sort(entries, entries + doc_size_[static_cast<size_t>(m)],
                       [](const DocEntry& a, const DocEntry& b) { return a.count > b.count; });
    }
    LayOutByWord();
    // The by-word order keeps its own token order; the plan's is not read.
    plan_.order = {};
    plan_.doc_start = {};
    plan_.group_start = {};
  } else if (parts > 1) {
    block_tokens_ = MakeBlockTokens(plan_, tables_);
  }
  // Comes after by_word_ is settled, because the tree and slot arrays are allocated for the
  // by-word order alone.
  MakeParts(parts);
  // With one thread the pool stays null, and SyncTables takes that as the sign to do its work on
  // the calling thread.
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
}

// Every word's (count, topic) pairs, with room for the topics a sweep can bring it, in 32 bits
// a pair where K and the highest count allow.
void SparseSampler::MakeWordLists(bool wide_pairs) {
  // Works in three steps: count the swept tokens of each word, turn them into offsets with enough
  // slack for a sweep to add topics in place, then choose the pair width from the highest
  // reachable count.
  const int32_t topic_count = tables_.topic_count;
  const int32_t words = tables_.word_count();
  const int32_t docs = tables_.doc_count();
  std::vector<int64_t> frequency(static_cast<size_t>(words), 0);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* row = tables_.words[static_cast<size_t>(m)];
    for (int32_t n = 0; n < tables_.lengths[static_cast<size_t>(m)]; ++n) ++frequency[row[n]];
  }
  // A word can hold no more topics than K, nor more than its tokens (and, for inference, the
  // topics its trained row holds).
  word_begin_.assign(static_cast<size_t>(words) + 1, 0);
  word_size_.assign(static_cast<size_t>(words), 0);
  std::vector<int64_t> own_totals(static_cast<size_t>(words), 0);
  for (int32_t w = 0; w < words; ++w) {
    const int32_t* own = (*tables_.own_word_counts)[w];
    const int32_t* base = tables_.base_word_counts == nullptr
                              ? nullptr
                              : (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
    int64_t held = 0;
    int64_t base_held = 0;
    int64_t own_total = 0;
    for (int32_t k = 0; k < topic_count; ++k) {
      const int64_t count = own[k] + (base != nullptr ? int64_t{base[k]} : 0);
      held += count > 0 ? 1 : 0;
      base_held += base != nullptr && base[k] > 0 ? 1 : 0;
      own_total += own[k];
    }
    // The own row may also count tokens this sampler does not sweep (another process's share
    // of the documents); their topics stay, and the swept tokens can add one topic each.
    const int64_t swept = frequency[static_cast<size_t>(w)];
    const int64_t others = std::min(held, std::max<int64_t>(0, own_total - swept));
    // With K = 100, 3 topics held, an own total of 10, 6 swept tokens and no base, others is
    // min(3, 4) = 3 and the room is 9. It is never less than `held`, so FillWords can store every
    // pair it finds.
    const int64_t room = std::max(held, std::min<int64_t>(topic_count, swept + others + base_held));
    word_begin_[static_cast<size_t>(w) + 1] = word_begin_[static_cast<size_t>(w)] + room;
    own_totals[static_cast<size_t>(w)] = own_total;
  }
  // The highest count a pair can reach: the word's own tokens (those the own row holds, when it
  // counts more than the swept ones) and its base tokens.
  int64_t highest = 0;
  for (int32_t w = 0; w < words; ++w) {
    // This bound assumes that all tokens of the word gather in one topic, so no sequence of draws
    // can push a count past the bits reserved for it.
    int64_t reach = std::max(frequency[static_cast<size_t>(w)], own_totals[static_cast<size_t>(w)]);
    if (tables_.base_word_counts != nullptr) {
      const int32_t* base = (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
      for (int32_t k = 0; k < topic_count; ++k) reach += base[k];
    }
    highest = std::max(highest, reach);
  }
  topic_bits_ = 1;
  while ((int64_t{1} << topic_bits_) < topic_count) ++topic_bits_;
  // K = 300 needs 9 topic bits, which leaves 23 for the count, so narrow pairs are used while the
  // highest count stays below 8388608. The test must hold for all words, as they share one format.
  narrow_ = !wide_pairs && topic_bits_ < 32 && highest < (int64_t{1} << (32 - topic_bits_));
  if (!narrow_) topic_bits_ = 32;
  if (narrow_) {
    FillWords<uint32_t>(word_pairs32_);
  } else {
    FillWords<uint64_t>(word_pairs_);
  }
}

// Every document's (topic, count) entries in ascending order of topic, with room for the
// topics its tokens can bring, counted from its topics: the sampler needs no document rows.
void SparseSampler::MakeDocumentEntries() {
  const int32_t topic_count = tables_.topic_count;
  const int32_t docs = tables_.doc_count();
  doc_begin_.assign(static_cast<size_t>(docs) + 1, 0);
  doc_size_.assign(static_cast<size_t>(docs), 0);
  for (int32_t m = 0; m < docs; ++m) {
    // A document holds at most as many topics as tokens.
    const int64_t room = std::min<int64_t>(topic_count, tables_.lengths[static_cast<size_t>(m)]);
    doc_begin_[static_cast<size_t>(m) + 1] = doc_begin_[static_cast<size_t>(m)] + room;
  }
  doc_entries_.assign(static_cast<size_t>(doc_begin_[static_cast<size_t>(docs)]), DocEntry{0, 0});
  // Shared by all documents and expected to be all zero when one begins: the test for a topic's
  // first token relies on it.
  std::vector<int32_t> counts(static_cast<size_t>(topic_count), 0);
  std::vector<int32_t> held;
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* topics = tables_.topics[static_cast<size_t>(m)];
    const int32_t length = tables_.lengths[static_cast<size_t>(m)];
    held.clear();
    for (int32_t n = 0; n < length; ++n) {
      // The old value is tested before the increment, so a topic enters `held` once, at its first
      // token. Topics 7, 2, 7 give held = 7, 2, and after sorting the entries (2, 1) and (7, 2).
      if (counts[static_cast<size_t>(topics[n])]++ == 0) held.push_back(topics[n]);
    }
    std::sort(held.begin(), held.end());
    DocEntry* entries = doc_entries_.data() + doc_begin_[static_cast<size_t>(m)];
    int32_t size = 0;
    for (int32_t k : held) entries[size++] = DocEntry{k, counts[static_cast<size_t>(k)]};
    doc_size_[static_cast<size_t>(m)] = size;
    // The counts must be back at zero before the next document, or its topics would be missed or
    // overcounted.
    ClearTopicCounts(topics, length, counts.data());
  }
}

// The parts' copies of the totals and their scratch arrays.
void SparseSampler::MakeParts(int32_t parts) {
  const int32_t topic_count = tables_.topic_count;
  // Own and base totals are summed in 64 bits, since the base corpus of an inference comes on top
  // of the new tokens.
  totals_.assign(static_cast<size_t>(topic_count), 0);
  for (int32_t k = 0; k < topic_count; ++k) {
    totals_[static_cast<size_t>(k)] = (*tables_.own_topic_total)[static_cast<size_t>(k)];
    if (tables_.base_topic_total != nullptr) {
      totals_[static_cast<size_t>(k)] += (*tables_.base_topic_total)[static_cast<size_t>(k)];
    }
  }
  if (tables_.topic_alpha != nullptr) {
    alpha_most_ = *std::max_element(tables_.topic_alpha, tables_.topic_alpha + topic_count);
  }
  parts_.resize(static_cast<size_t>(parts));
  for (Part& part : parts_) {
    // All parts start from the same totals; they drift apart as the parts sample and are brought
    // together again by the merge in Sweep.
    part.totals.assign(totals_.begin(), totals_.end());
    part.inverse.assign(static_cast<size_t>(topic_count), 0.0);
    part.coefficient.assign(static_cast<size_t>(topic_count), 0.0);
    part.word_terms.assign(static_cast<size_t>(topic_count), 0.0);
    part.doc_local.assign(static_cast<size_t>(topic_count), 0);
    if (by_word_) {
      // The leaves are rounded up to a power of two so that parent and child indices are plain
      // halving and doubling. K = 300 gives 512 leaves and a tree of 1024 sums.
      size_t leaves = 1;
      while (leaves < static_cast<size_t>(topic_count)) leaves *= 2;
      part.word_local.assign(static_cast<size_t>(topic_count), 0.0);
      part.slot_of.assign(static_cast<size_t>(topic_count), -1);
      part.slot_topic.assign(static_cast<size_t>(topic_count), 0);
      part.tree.assign(2 * leaves, 0.0);
    }
  }
}

SparseSampler::~SparseSampler() = default;

// Recomputes what derives from the part's totals: the inverses, the coefficients of an empty
// document, the prior bucket's sum and the least total. It has to run before a block is sampled,
// because a merge may have changed the totals since the last one.
void SparseSampler::StartRound(Part& part) {
  const double v_beta = tables_.v_beta;
  const double alpha = tables_.alpha;
  const double* topic_alpha = tables_.topic_alpha;
  double sum = 0.0;
  int64_t least = std::numeric_limits<int64_t>::max();
  for (int32_t k = 0; k < tables_.topic_count; ++k) {
    least = std::min(least, part.totals[k]);
    // v_beta above 0 keeps this finite for a topic without tokens. A total of 10 with v_beta 10
    // gives 0.05, and alpha 0.5 then a coefficient of 0.025.
    const double inverse = 1.0 / (static_cast<double>(part.totals[k]) + v_beta);
    part.inverse[k] = inverse;
    if (topic_alpha == nullptr) {
      part.coefficient[k] = alpha * inverse;
      // A shared alpha is left out of the sum as a common factor; a per-topic prior has none, so
      // there alpha_k goes into each term.
      sum += inverse;
    } else {
      part.coefficient[k] = topic_alpha[k] * inverse;
      sum += topic_alpha[k] * inverse;
    }
  }
  part.inverse_sum = sum;
  part.least_total = least;
}

// Resolves the kind of prior once per block, so the sampling code is compiled for it and need not
// test it per token.
void SparseSampler::SampleBlock(Part& part, int32_t shard, int32_t group) {
  if (tables_.topic_alpha != nullptr) {
    SampleBlockWith<true>(part, shard, group);
  } else {
    SampleBlockWith<false>(part, shard, group);
  }
}

template <bool kPerTopic>
void SparseSampler::SampleBlockWith(Part& part, int32_t shard, int32_t group) {
  // Order and pair width are resolved here too. The pointer must come from the list that matches
  // narrow_, as the other one is never filled.
  const Prior<kPerTopic> prior = {tables_.alpha, tables_.topic_alpha, alpha_most_};
  if (by_word_) {
    if (narrow_) {
      SampleWords(part, shard, group, word_pairs32_.data(), prior);
    } else {
      SampleWords(part, shard, group, word_pairs_.data(), prior);
    }
  } else if (narrow_) {
    SampleWith(part, shard, group, word_pairs32_.data(), prior);
  } else {
    SampleWith(part, shard, group, word_pairs_.data(), prior);
  }
}

// The first callback handles one block of a part, the second folds the parts' totals into totals_.
// Nothing here touches the dense count tables, so a caller reading them must call SyncTables
// first.
void SparseSampler::Sweep() {
  SweepInRounds(
      parts_, pool_.get(), random_,
      [this](Part& part, int32_t shard, int32_t group) {
        StartRound(part);
        SampleBlock(part, shard, group);
      },
      [this] { MergePartTotals(totals_, parts_); });
}

void SparseSampler::SyncTables() {
  const int32_t topic_count = tables_.topic_count;
  const int32_t words = tables_.word_count();
  // Wide pairs set topic_bits_ to 32, which would leave a 32-bit pair no room for a count, so the
  // narrow code, unused in that case, gets 1 instead.
  const PairCode<uint32_t> narrow = CodeFor<uint32_t>(narrow_ ? topic_bits_ : 1);
  const PairCode<uint64_t> wide = CodeFor<uint64_t>(topic_bits_);
  auto sync_words = [&](int32_t first, int32_t last) {
    for (int32_t w = first; w < last; ++w) {
      int32_t* own = (*tables_.own_word_counts)[w];
      const int32_t* base = tables_.base_word_counts == nullptr
                                ? nullptr
                                : (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
      // The list names non-zero topics alone, so the rest of the row has to be cleared first.
      std::fill(own, own + topic_count, 0);
      const size_t begin = static_cast<size_t>(word_begin_[static_cast<size_t>(w)]);
      for (int32_t j = 0; j < word_size_[static_cast<size_t>(w)]; ++j) {
        int32_t k = 0;
        int64_t count = 0;
        if (narrow_) {
          k = narrow.Topic(word_pairs32_[begin + static_cast<size_t>(j)]);
          count = narrow.Count(word_pairs32_[begin + static_cast<size_t>(j)]);
        } else {
          k = wide.Topic(word_pairs_[begin + static_cast<size_t>(j)]);
          count = wide.Count(word_pairs_[begin + static_cast<size_t>(j)]);
        }
        // The pair holds own and base tokens together: a count of 12 over a base of 9 writes 3 to
        // the own row.
        own[k] = static_cast<int32_t>(count - (base != nullptr ? base[k] : 0));
      }
    }
  };
  const int32_t docs = tables_.doc_count();
  // Document rows, when the state keeps them, from the entries.
  const bool doc_rows = tables_.doc_counts->rows() == docs;
  // Does nothing when the state keeps no document rows, as doc_rows is part of the loop condition.
  auto sync_docs = [&](int32_t first, int32_t last) {
    for (int32_t m = first; doc_rows && m < last; ++m) {
      int32_t* row = (*tables_.doc_counts)[m];
      std::fill(row, row + topic_count, 0);
      const size_t begin = static_cast<size_t>(doc_begin_[static_cast<size_t>(m)]);
      for (int32_t i = 0; i < doc_size_[static_cast<size_t>(m)]; ++i) {
        const DocEntry& entry = doc_entries_[begin + static_cast<size_t>(i)];
        row[entry.topic] = entry.count;
      }
    }
  };
  // By word, the sweep keeps the topics beside its tokens only.
  const int64_t token_count = static_cast<int64_t>(tokens_.size());
  // In the document order tokens_ is empty and this loop has nothing to write.
  auto sync_topics = [&](int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) {
      const Token& token = tokens_[static_cast<size_t>(t)];
      tables_.topics[static_cast<size_t>(token.doc)][token.position] = token.topic;
    }
  };
  if (pool_) {
    const int32_t parts = pool_->parts();
    pool_->Run([&](int32_t p) {
      // Ranges join without gaps or overlap, so threads write disjoint rows: 10 words over 4 parts
      // split at 2, 5 and 7. The product is taken in 64 bits because words * p can exceed 32.
      sync_words(static_cast<int32_t>(int64_t{words} * p / parts),
                 static_cast<int32_t>(int64_t{words} * (p + 1) / parts));
      sync_docs(static_cast<int32_t>(int64_t{docs} * p / parts),
                static_cast<int32_t>(int64_t{docs} * (p + 1) / parts));
      sync_topics(token_count * p / parts, token_count * (p + 1) / parts);
      // Filled only in the document order with more than one part; the shards are shared out among
      // the pool's threads.
      if (!block_tokens_.topics.empty()) {
        ForShardsOfThread(p, parts, plan_.parts, [&](int32_t shard) {
          WriteBlockTopics(plan_, block_tokens_, shard, tables_);
        });
      }
    });
  } else {
    sync_words(0, words);
    sync_docs(0, docs);
    sync_topics(0, token_count);
  }
  // totals_ includes the base tokens, which are taken off again so that the own totals agree with
  // the own word rows.
  for (int32_t k = 0; k < topic_count; ++k) {
    int64_t own = totals_[static_cast<size_t>(k)];
    if (tables_.base_topic_total != nullptr) {
      own -= (*tables_.base_topic_total)[static_cast<size_t>(k)];
    }
    (*tables_.own_topic_total)[static_cast<size_t>(k)] = static_cast<int32_t>(own);
  }
}

}  // namespace torvane::internal
