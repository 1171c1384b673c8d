// The sparse sampler's by-word order: the layout of a shard's tokens word by word, and the sweep
// of a block's runs, one word at a time with its topics in a sum tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/document_terms.h"
#include "engine/sparse_pairs.h"
#include "engine/sparse_sampler.h"

namespace torvane::internal {

namespace {

// Loads the word's pairs into its slots (slot j holds the topic of pair j, a topic it gains takes
// the next one) and builds the sum tree over the slots' terms n_wk / (n_k + V beta), times
// alpha_k with a per-topic prior (otherwise the common alpha stays outside the tree), leaves at
// tree[leaves + slot]. Returns log2 of the leaves, which cover `most_slots`.
template <typename Pair, bool kPerTopic>
__attribute__((always_inline)) inline int LoadWordTree(
    const PairCode<Pair>& code, const Pair* pairs, int32_t pair_count, int64_t most_slots,
    const double* inverse, double* word_counts, int32_t* slot_of, int32_t* slot_topic, double* tree,
    int32_t* leaves_out, const Prior<kPerTopic>& prior) {
  int32_t leaves = 1;
  int leaf_shift = 0;
  while (leaves < most_slots) {
    leaves *= 2;
    ++leaf_shift;
  }
  for (int32_t j = 0; j < pair_count; ++j) {
    const int32_t k = code.Topic(pairs[j]);
    word_counts[k] = static_cast<double>(code.Count(pairs[j]));
    slot_of[k] = j;
    slot_topic[j] = k;
    tree[leaves + j] = prior.Share(k, word_counts[k] * inverse[k]);
  }
  std::fill(tree + leaves + pair_count, tree + 2 * leaves, 0.0);
  for (int32_t i = leaves - 1; i > 0; --i) tree[i] = tree[2 * i] + tree[2 * i + 1];
  *leaves_out = leaves;
  return leaf_shift;
}

// The word's pairs again from its slots, in no particular order (this order never needs them
// sorted), and the slots cleared; returns the number of pairs.
template <typename Pair>
__attribute__((always_inline)) inline int32_t StoreWordTree(const PairCode<Pair>& code, Pair* pairs,
                                                            int32_t slots,
                                                            const int32_t* slot_topic,
                                                            double* word_counts, int32_t* slot_of) {
  int32_t pair_count = 0;
  for (int32_t j = 0; j < slots; ++j) {
    const int32_t k = slot_topic[j];
    if (word_counts[k] > 0.0) {
      pairs[pair_count++] = code.Make(static_cast<int64_t>(word_counts[k]), k);
    }
    word_counts[k] = 0.0;
    slot_of[k] = -1;
  }
  return pair_count;
}

// The entry of the document bucket that `u` (below the bucket's sum) falls in: the block by its
// sum, then the entry. Rounding can carry the search past the last entry with weight, onto one
// of none (the token's own, or a block's tail): the nearest one with weight before it takes the
// draw, else the nearest after.
__attribute__((always_inline)) inline int32_t FindDocumentEntry(const double* terms,
                                                                const double* block_sums,
                                                                int32_t size, double u) {
  const int32_t blocks = (size + kDocTermBlock - 1) / kDocTermBlock;
  int32_t b = 0;
  while (b + 1 < blocks && u >= block_sums[b]) u -= block_sums[b++];
  int32_t i = b * kDocTermBlock;
  const int32_t to = std::min(size, i + kDocTermBlock);
  while (i + 1 < to && u >= terms[i]) u -= terms[i++];
  if (terms[i] == 0.0) [[unlikely]] {
    int32_t j = i;
    while (j > 0 && terms[j] == 0.0) --j;
    if (terms[j] == 0.0) {
      j = i;
      while (j + 1 < size && terms[j] == 0.0) ++j;
    }
    i = j;
  }
  return i;
}

// The leaf of the word tree that `v` (below the tree's sum) falls in, the weights read as they
// are with the token taken out of the leaf `old_leaf`, whose path is off by `change`. Node i at
// depth d lies on that path when old_leaf >> (h - d) is i. Rounding can end the walk on a leaf
// of no weight; the nearest one with weight takes the draw, looked for before it first.
__attribute__((always_inline)) inline int32_t FindWordLeaf(const double* tree, int32_t leaves,
                                                           int leaf_shift, int32_t old_leaf,
                                                           double change, double v) {
  auto weight = [&](int32_t i, int shift) {
    return tree[i] + ((old_leaf >> shift) == i ? change : 0.0);
  };
  int32_t i = 1;
  int shift = leaf_shift;
  while (i < leaves) {
    i *= 2;
    const double left = weight(i, --shift);
    if (v >= left) {
      v -= left;
      ++i;
    }
  }
  if (weight(i, 0) <= 0.0) [[unlikely]] {
    int32_t j = i;
    while (j > leaves && weight(j, 0) <= 0.0) --j;
    if (weight(j, 0) <= 0.0) {
      j = i;
      while (j + 1 < 2 * leaves && weight(j, 0) <= 0.0) ++j;
    }
    i = j;
  }
  return i;
}

// The document's entries after its token moved from the entry at `old_at` (already one token
// less) to topic k, found at `drawn_at` when the draw fell in the document bucket (else -1);
// falling order of count is kept. The entry of `old` changes places with the last entry of its
// former count; one of none leaves, the last entry (a count of 1, as its own was) taking its
// place. The drawn entry, one token more, changes places with the first of its former count.
__attribute__((always_inline)) inline void MoveDocumentToken(DocTopicEntry* entries, int32_t& size,
                                                             int32_t old_at, int32_t k,
                                                             int32_t drawn_at) {
  {
    const int32_t left = entries[old_at].count;
    int32_t j = size - 1;
    if (left > 0) {
      j = old_at;
      while (j + 1 < size && entries[j + 1].count > left) ++j;
    }
    std::swap(entries[old_at], entries[j]);
    if (drawn_at == j) drawn_at = old_at;
    if (left == 0) --size;
  }
  if (drawn_at < 0) {
    drawn_at = 0;
    while (drawn_at < size && entries[drawn_at].topic != k) ++drawn_at;
  }
  if (drawn_at == size) {
    entries[size++] = DocTopicEntry{k, 1};
  } else {
    const int32_t held = entries[drawn_at].count;
    int32_t j = drawn_at;
    while (j > 0 && entries[j - 1].count <= held) --j;
    std::swap(entries[drawn_at], entries[j]);
    ++entries[j].count;
  }
}

}  // namespace

// The documents of shard p cut into slices whose document entries fit in a core's own cache
// beside the word being visited: a run then finds its documents there instead of in memory.
// Every slice splits every word's run, so the shard is cut into the nearest whole number of
// slices of about slice_bytes_, of equal size: a small last slice would cost as many runs as a
// full one. Returns the first document of every slice, then the shard's end.
std::vector<int32_t> SparseSampler::SliceShard(int32_t p) const {
  const int32_t first_doc = plan_.shard_begin[static_cast<size_t>(p)];
  const int32_t end_doc = plan_.shard_begin[static_cast<size_t>(p) + 1];
  const int64_t entry_limit =
      std::max<int64_t>(1, slice_bytes_ / static_cast<int64_t>(sizeof(DocEntry)));
  const int64_t shard_entries =
      doc_begin_[static_cast<size_t>(end_doc)] - doc_begin_[static_cast<size_t>(first_doc)];
  const int64_t slice_count = std::max<int64_t>(1, (shard_entries + entry_limit / 2) / entry_limit);
  std::vector<int32_t> slice_begin = {first_doc};
  for (int32_t m = first_doc; m < end_doc; ++m) {
    const int64_t before =
        doc_begin_[static_cast<size_t>(m)] - doc_begin_[static_cast<size_t>(first_doc)];
    const int64_t cuts = static_cast<int64_t>(slice_begin.size());
    if (m > slice_begin.back() && cuts < slice_count &&
        before * slice_count >= shard_entries * cuts) {
      slice_begin.push_back(m);
    }
  }
  slice_begin.push_back(end_doc);
  return slice_begin;
}

void SparseSampler::LayOutByWord() {
  const int32_t parts = plan_.parts;
  const int32_t words = tables_.word_count();
  const size_t stride = static_cast<size_t>(parts) + 1;
  auto group_of = [&](int32_t w) {
    return parts > 1 ? plan_.group_of_word[static_cast<size_t>(w)] : 0;
  };
  int64_t token_total = 0;
  for (int32_t length : tables_.lengths) token_total += length;
  tokens_.resize(static_cast<size_t>(token_total));
  run_start_.assign(static_cast<size_t>(parts) * stride, 0);
  run_word_.clear();
  run_first_.clear();
  std::vector<int64_t> count(static_cast<size_t>(words), 0);
  std::vector<int32_t> seen;
  int64_t token_base = 0;
  for (int32_t p = 0; p < parts; ++p) {
    const std::vector<int32_t> slice_begin = SliceShard(p);
    const size_t slices = slice_begin.size() - 1;
    // The words of every slice by group, then word; first counted to place every (group,
    // slice) part, group by group, then filled.
    std::vector<std::vector<int32_t>> slice_words(slices);
    std::vector<int64_t> tokens_at(slices * static_cast<size_t>(parts), 0);
    std::vector<int64_t> runs_at(slices * static_cast<size_t>(parts), 0);
    for (size_t c = 0; c < slices; ++c) {
      seen.clear();
      for (int32_t m = slice_begin[c]; m < slice_begin[c + 1]; ++m) {
        const int32_t* row = tables_.words[static_cast<size_t>(m)];
        for (int32_t n = 0; n < tables_.lengths[static_cast<size_t>(m)]; ++n) {
          if (count[static_cast<size_t>(row[n])]++ == 0) seen.push_back(row[n]);
        }
      }
      std::sort(seen.begin(), seen.end(), [&](int32_t x, int32_t y) {
        return group_of(x) != group_of(y) ? group_of(x) < group_of(y) : x < y;
      });
      for (int32_t w : seen) {
        const size_t at = c * static_cast<size_t>(parts) + static_cast<size_t>(group_of(w));
        tokens_at[at] += count[static_cast<size_t>(w)];
        ++runs_at[at];
        count[static_cast<size_t>(w)] = 0;
      }
      slice_words[c] = seen;
    }
    int64_t next_token = token_base;
    int64_t next_run = static_cast<int64_t>(run_word_.size());
    for (int32_t g = 0; g < parts; ++g) {
      run_start_[static_cast<size_t>(p) * stride + static_cast<size_t>(g)] = next_run;
      for (size_t c = 0; c < slices; ++c) {
        const size_t at = c * static_cast<size_t>(parts) + static_cast<size_t>(g);
        const int64_t tokens_here = tokens_at[at];
        const int64_t runs_here = runs_at[at];
        tokens_at[at] = next_token;
        runs_at[at] = next_run;
        next_token += tokens_here;
        next_run += runs_here;
      }
    }
    run_start_[static_cast<size_t>(p) * stride + static_cast<size_t>(parts)] = next_run;
    run_word_.resize(static_cast<size_t>(next_run));
    run_first_.resize(static_cast<size_t>(next_run));
    for (size_t c = 0; c < slices; ++c) {
      for (int32_t m = slice_begin[c]; m < slice_begin[c + 1]; ++m) {
        const int32_t* row = tables_.words[static_cast<size_t>(m)];
        for (int32_t n = 0; n < tables_.lengths[static_cast<size_t>(m)]; ++n) {
          ++count[static_cast<size_t>(row[n])];
        }
      }
      // Every word's run in its (group, slice) part, the first token of the run placed.
      std::vector<int64_t>& place = count;
      for (int32_t w : slice_words[c]) {
        const size_t at = c * static_cast<size_t>(parts) + static_cast<size_t>(group_of(w));
        const int64_t tokens_of_word = place[static_cast<size_t>(w)];
        run_word_[static_cast<size_t>(runs_at[at])] = w;
        run_first_[static_cast<size_t>(runs_at[at]++)] = tokens_at[at];
        place[static_cast<size_t>(w)] = tokens_at[at];
        tokens_at[at] += tokens_of_word;
      }
      for (int32_t m = slice_begin[c]; m < slice_begin[c + 1]; ++m) {
        const int32_t* row = tables_.words[static_cast<size_t>(m)];
        const int32_t* topics = tables_.topics[static_cast<size_t>(m)];
        for (int32_t n = 0; n < tables_.lengths[static_cast<size_t>(m)]; ++n) {
          tokens_[static_cast<size_t>(place[row[n]]++)] = Token{m, n, topics[n]};
        }
      }
      for (int32_t w : slice_words[c]) place[static_cast<size_t>(w)] = 0;
    }
    token_base = next_token;
  }
  run_first_.push_back(token_base);
}

template <typename Pair, bool kPerTopic>
void SparseSampler::SampleWords(Part& part, int32_t shard, int32_t group, Pair* word_pairs,
                                const Prior<kPerTopic>& prior) {
  const PairCode<Pair> code = CodeFor<Pair>(topic_bits_);
  const int32_t topic_count = tables_.topic_count;
  const double alpha = tables_.alpha;
  const double beta = tables_.beta;
  const double v_beta = tables_.v_beta;
  const double prior_weight = prior.BucketFactor(beta);
  constexpr double kMost = std::numeric_limits<double>::max();
  int64_t* totals = part.totals.data();
  double* inverse = part.inverse.data();
  double* terms = part.word_terms.data();
  double* block_sums = part.coefficient.data();
  double* word_counts = part.word_local.data();
  int32_t* slot_of = part.slot_of.data();
  int32_t* slot_topic = part.slot_topic.data();
  double* tree = part.tree.data();
  double inverse_sum = part.inverse_sum;
  int64_t least_total = part.least_total;
  RandomStream stream = part.stream;
  DocEntry* doc_entries = doc_entries_.data();
  const int64_t* doc_begin = doc_begin_.data();
  int32_t* doc_size = doc_size_.data();
  Token* tokens = tokens_.data();

  const size_t at = static_cast<size_t>(shard) * static_cast<size_t>(plan_.parts + 1) +
                    static_cast<size_t>(group);
  const int64_t first_run = run_start_[at];
  const int64_t end_run = run_start_[at + 1];
  const int64_t block_end = run_first_[static_cast<size_t>(end_run)];
  for (int64_t r = first_run; r < end_run; ++r) {
    const int32_t w = run_word_[static_cast<size_t>(r)];
    const int64_t first = run_first_[static_cast<size_t>(r)];
    const int64_t last = run_first_[static_cast<size_t>(r) + 1];
    Pair* pairs = word_pairs + word_begin_[static_cast<size_t>(w)];
    int32_t pair_count = word_size_[static_cast<size_t>(w)];
    // The next run's word was last visited in another block, often by another core: ask for
    // its pairs while this run is sampled.
    if (r + 1 < end_run) {
      const int32_t next = run_word_[static_cast<size_t>(r) + 1];
      PrefetchItems(word_pairs + word_begin_[static_cast<size_t>(next)],
                    word_size_[static_cast<size_t>(next)]);
    }

    // The run can bring no more topics than its tokens, and there are no more than K.
    int32_t slots = pair_count;
    int32_t leaves = 1;
    const int leaf_shift = LoadWordTree(
        code, pairs, pair_count, std::min<int64_t>(topic_count, pair_count + (last - first)),
        inverse, word_counts, slot_of, slot_topic, tree, &leaves, prior);
    // Sets the leaf of topic k from its counts and adds the change along its path: the
    // additions do not wait on each other as sums of the children would. The tree lives for
    // one run, so what rounding adds up stays at the level of the sums' own rounding.
    auto set_leaf = [&](int32_t k) {
      const int32_t leaf = leaves + slot_of[k];
      const double updated = prior.Share(k, word_counts[k] * inverse[k]);
      const double delta = updated - tree[leaf];
      tree[leaf] = updated;
      for (int32_t i = leaf / 2; i > 0; i /= 2) tree[i] += delta;
    };
    // One token of this word more (+1) or less (-1) in topic k, outside any document.
    auto move = [&](int32_t k, int32_t change) {
      inverse_sum -= prior.Share(k, inverse[k]);
      word_counts[k] += change;
      totals[k] += change;
      least_total = std::min(least_total, totals[k]);
      const double updated = 1.0 / (static_cast<double>(totals[k]) + v_beta);
      inverse[k] = updated;
      inverse_sum += prior.Share(k, updated);
      if (slot_of[k] < 0) {
        slot_of[k] = slots;
        slot_topic[slots++] = k;
      }
      set_leaf(k);
    };

    constexpr int64_t kAhead = 8;
    for (int64_t t = first; t < last; ++t) {
      // The documents of the run are far apart: fetch the entries a few tokens ahead, every
      // line of them.
      if (t + kAhead < block_end) {
        const int32_t ahead = tokens[t + kAhead].doc;
        PrefetchItems(doc_entries + doc_begin[ahead], doc_size[ahead]);
      }
      Token& token = tokens[t];
      const int32_t m = token.doc;
      const int32_t old = token.topic;
      DocEntry* entries = doc_entries + doc_begin[m];
      int32_t size = doc_size[m];

      // The token leaves `old` only for the draw: the word's count and the inverse of `old`
      // take it out in place, the tree's path to its leaf by `change` during the walk, and all
      // of it comes back as it was when the draw keeps the topic, as it mostly does.
      const double old_inverse = inverse[old];
      const double taken_inverse = 1.0 / (static_cast<double>(totals[old] - 1) + v_beta);
      --word_counts[old];
      inverse[old] = taken_inverse;
      const int32_t old_leaf = leaves + slot_of[old];
      const double change = prior.Share(old, word_counts[old] * taken_inverse) - tree[old_leaf];
      const double drawn_inverse_sum =
          inverse_sum - prior.Share(old, old_inverse) + prior.Share(old, taken_inverse);
      least_total = std::min(least_total, totals[old] - 1);
      // The document's entry of `old` takes the token out too.
      int32_t old_at = 0;
      while (entries[old_at].topic != old) ++old_at;
      --entries[old_at].count;
      const double doc_sum =
          DocumentTerms(entries, size, word_counts, inverse, beta, terms, block_sums);
      const double word_sum = kPerTopic ? tree[1] + change : alpha * (tree[1] + change);
      const double total = doc_sum + word_sum + prior_weight * drawn_inverse_sum;
      const double uniform = stream.Uniform();
      int32_t k = 0;
      int32_t drawn_at = -1;
      if (!(total > 0.0 && total <= kMost)) [[unlikely]] {
        k = std::min(static_cast<int32_t>(uniform * topic_count), topic_count - 1);
      } else {
        double u = uniform * total;
        if (u < doc_sum) {
          drawn_at = FindDocumentEntry(terms, block_sums, size, u);
          k = entries[drawn_at].topic;
        } else if ((u -= doc_sum) < word_sum) {
          const int32_t leaf =
              FindWordLeaf(tree, leaves, leaf_shift, old_leaf, change, kPerTopic ? u : u / alpha);
          k = slot_topic[leaf - leaves];
        } else {
          k = DrawPrior(stream, inverse, prior, topic_count, drawn_inverse_sum, least_total, v_beta,
                        std::max(0.0, u - word_sum) / prior_weight);
        }
      }
      if (k == old) {
        ++word_counts[old];
        ++entries[old_at].count;
        inverse[old] = old_inverse;
        continue;
      }
      --totals[old];
      inverse_sum = drawn_inverse_sum;
      set_leaf(old);
      move(k, +1);
      MoveDocumentToken(entries, size, old_at, k, drawn_at);
      doc_size[m] = size;
      token.topic = k;
    }

    pair_count = StoreWordTree(code, pairs, slots, slot_topic, word_counts, slot_of);
    word_size_[static_cast<size_t>(w)] = pair_count;
  }
  part.inverse_sum = inverse_sum;
  part.least_total = least_total;
  part.stream = stream;
}

template void SparseSampler::SampleWords(Part&, int32_t, int32_t, uint32_t*, const Prior<false>&);
template void SparseSampler::SampleWords(Part&, int32_t, int32_t, uint64_t*, const Prior<false>&);
template void SparseSampler::SampleWords(Part&, int32_t, int32_t, uint32_t*, const Prior<true>&);
template void SparseSampler::SampleWords(Part&, int32_t, int32_t, uint64_t*, const Prior<true>&);

}  // namespace torvane::internal
