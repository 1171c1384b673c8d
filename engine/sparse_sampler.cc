#include "engine/sparse_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

#include "engine/block_rounds.h"
#include "engine/document_terms.h"

namespace torvane::internal {
namespace {

// The packed (count, topic) pairs of the word lists: the topic in the low `shift` bits, the
// count above them. Counts that fit let a pair take 32 bits, which halves the memory a token's
// walk over its word's list reads.
template <typename Pair>
struct PairCode {
  int shift;
  Pair mask;

  int32_t Topic(Pair pair) const { return static_cast<int32_t>(pair & mask); }
  int64_t Count(Pair pair) const { return static_cast<int64_t>(pair >> shift); }
  Pair One() const { return Pair{1} << shift; }
  Pair Make(int64_t count, int32_t topic) const {
    return static_cast<Pair>(static_cast<Pair>(count) << shift | static_cast<Pair>(topic));
  }
};

template <typename Pair>
PairCode<Pair> CodeFor(int shift) {
  return {shift, static_cast<Pair>((Pair{1} << shift) - 1)};
}

// Asks the cache for every line of the `count` items at `first`, which a later token will read.
template <typename Item>
inline void PrefetchItems(const Item* first, int32_t count) {
  const char* line = reinterpret_cast<const char*>(first);
  const char* end = reinterpret_cast<const char*>(first + count);
  for (; line < end; line += 64) __builtin_prefetch(line);
}

// One token less of the pair at i; a pair that reaches 0 leaves.
template <typename Pair>
inline void TakeFromWordAt(const PairCode<Pair>& code, Pair* pairs, int32_t& size, int32_t i) {
  pairs[i] -= code.One();
  const Pair moved = pairs[i];
  while (i + 1 < size && code.Count(pairs[i + 1]) > code.Count(moved)) {
    pairs[i] = pairs[i + 1];
    ++i;
  }
  pairs[i] = moved;
  if (code.Count(moved) == 0) --size;  // every other pair holds a token, so it ended up last
}

// One token more of `topic`, looked for first at `hint`, where it usually is; a new pair joins
// at the end, where the counts of 1 are.
template <typename Pair>
inline void AddToWord(const PairCode<Pair>& code, Pair* pairs, int32_t& size, int32_t topic,
                      int32_t hint) {
  int32_t i = hint;
  if (i >= size || code.Topic(pairs[i]) != topic) {
    i = 0;
    while (i < size && code.Topic(pairs[i]) != topic) ++i;
  }
  if (i == size) {
    pairs[size++] = code.Make(1, topic);
    return;
  }
  const Pair moved = pairs[i] + code.One();
  while (i > 0 && code.Count(pairs[i - 1]) < code.Count(moved)) {
    pairs[i] = pairs[i - 1];
    --i;
  }
  pairs[i] = moved;
}

// A topic of the prior bucket, chance inverse[k] / inverse_sum. Drawn by rejection under the
// bound 1 / (least_total + V beta) of every inverse[k]: a uniform topic, kept with chance
// inverse[k] / bound. While the totals are even that takes about one try, where a scan would
// take K / 2 steps; totals far apart fall back to the scan, which spends `u`, uniform over
// [0, inverse_sum).
inline int32_t DrawPrior(RandomStream& stream, const double* inverse, int32_t topic_count,
                         double inverse_sum, int64_t least_total, double v_beta, double u) {
  const double bound = 1.0 / (static_cast<double>(least_total) + v_beta);
  if (bound * topic_count <= 4.0 * inverse_sum) {
    for (;;) {
      const int32_t candidate = static_cast<int32_t>(
          (static_cast<unsigned __int128>(stream.Next()) * static_cast<uint32_t>(topic_count)) >>
          64);
      if (stream.Uniform() * bound < inverse[candidate]) return candidate;
    }
  }
  int32_t k = 0;
  while (k + 1 < topic_count && (u -= inverse[k]) >= 0.0) ++k;
  return k;
}

}  // namespace

bool SparsePriorsUsable(const SamplerTables& tables) {
  const double most = std::numeric_limits<double>::max();
  return tables.alpha > 0.0 && tables.alpha <= most && tables.beta > 0.0 && tables.beta <= most &&
         tables.v_beta > 0.0 && tables.v_beta <= most && tables.alpha * tables.beta > 0.0;
}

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
      const int64_t count = own[k] + (base != nullptr ? int64_t{base[k]} : 0);
      if (count > 0) pairs[size++] = code.Make(count, k);
    }
    std::stable_sort(pairs, pairs + size,
                     [&](Pair a, Pair b) { return code.Count(a) > code.Count(b); });
    word_size_[static_cast<size_t>(w)] = size;
  }
}

SparseSampler::SparseSampler(SamplerTables tables, int32_t threads, RandomSource& random,
                             bool wide_pairs, SparseOrder order, int64_t slice_bytes)
    : tables_(std::move(tables)), random_(random), slice_bytes_(slice_bytes) {
  const int32_t topic_count = tables_.topic_count;
  const int32_t words = tables_.word_count();
  const int32_t docs = tables_.doc_count();
  const int32_t parts = BlocksForThreads(threads);
  plan_ = MakeBlockPlan(tables_, parts);

  std::vector<int64_t> frequency(static_cast<size_t>(words), 0);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* row = tables_.words[static_cast<size_t>(m)];
    for (int32_t n = 0; n < tables_.lengths[static_cast<size_t>(m)]; ++n) ++frequency[row[n]];
  }
  // A word can hold no more topics than K, nor more than its tokens (and, for inference, the
  // topics its trained row holds).
  word_begin_.assign(static_cast<size_t>(words) + 1, 0);
  word_size_.assign(static_cast<size_t>(words), 0);
  for (int32_t w = 0; w < words; ++w) {
    const int32_t* own = (*tables_.own_word_counts)[w];
    const int32_t* base = tables_.base_word_counts == nullptr
                              ? nullptr
                              : (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
    int64_t held = 0;
    int64_t base_held = 0;
    for (int32_t k = 0; k < topic_count; ++k) {
      const int64_t count = own[k] + (base != nullptr ? int64_t{base[k]} : 0);
      held += count > 0 ? 1 : 0;
      base_held += base != nullptr && base[k] > 0 ? 1 : 0;
    }
    const int64_t room = std::max(
        held, std::min<int64_t>(topic_count, frequency[static_cast<size_t>(w)] + base_held));
    word_begin_[static_cast<size_t>(w) + 1] = word_begin_[static_cast<size_t>(w)] + room;
  }
  // The highest count a pair can reach: the word's own tokens and its base tokens.
  int64_t highest = 0;
  for (int32_t w = 0; w < words; ++w) {
    int64_t reach = frequency[static_cast<size_t>(w)];
    if (tables_.base_word_counts != nullptr) {
      const int32_t* base = (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
      for (int32_t k = 0; k < topic_count; ++k) reach += base[k];
    }
    highest = std::max(highest, reach);
  }
  topic_bits_ = 1;
  while ((int64_t{1} << topic_bits_) < topic_count) ++topic_bits_;
  narrow_ = !wide_pairs && topic_bits_ < 32 && highest < (int64_t{1} << (32 - topic_bits_));
  if (!narrow_) topic_bits_ = 32;
  if (narrow_) {
    FillWords<uint32_t>(word_pairs32_);
  } else {
    FillWords<uint64_t>(word_pairs_);
  }

  doc_begin_.assign(static_cast<size_t>(docs) + 1, 0);
  doc_size_.assign(static_cast<size_t>(docs), 0);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* counts = (*tables_.doc_counts)[m];
    int64_t held = 0;
    for (int32_t k = 0; k < topic_count; ++k) held += counts[k] > 0 ? 1 : 0;
    const int64_t room =
        std::max(held, std::min<int64_t>(topic_count, tables_.lengths[static_cast<size_t>(m)]));
    doc_begin_[static_cast<size_t>(m) + 1] = doc_begin_[static_cast<size_t>(m)] + room;
  }
  doc_entries_.assign(static_cast<size_t>(doc_begin_[static_cast<size_t>(docs)]), DocEntry{0, 0});
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* counts = (*tables_.doc_counts)[m];
    DocEntry* entries = doc_entries_.data() + doc_begin_[static_cast<size_t>(m)];
    int32_t size = 0;
    for (int32_t k = 0; k < topic_count; ++k) {
      if (counts[k] > 0) entries[size++] = DocEntry{k, counts[k]};
    }
    doc_size_[static_cast<size_t>(m)] = size;
  }

  // The tree's indices stay in 32 bits below 2^30 leaves.
  by_word_ = (order == SparseOrder::kByWord ||
              (order == SparseOrder::kChosen && topic_count >= kByWordFromTopics)) &&
             topic_count <= (1 << 29);
  if (by_word_) {
    // By word, a document's entries are kept in falling order of count: the draws and the
    // token's own entry are then mostly found in the first few.
    for (int32_t m = 0; m < docs; ++m) {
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

  totals_.assign(static_cast<size_t>(topic_count), 0);
  for (int32_t k = 0; k < topic_count; ++k) {
    totals_[static_cast<size_t>(k)] = (*tables_.own_topic_total)[static_cast<size_t>(k)];
    if (tables_.base_topic_total != nullptr) {
      totals_[static_cast<size_t>(k)] += (*tables_.base_topic_total)[static_cast<size_t>(k)];
    }
  }
  parts_.resize(static_cast<size_t>(parts));
  for (Part& part : parts_) {
    part.totals.assign(totals_.begin(), totals_.end());
    part.inverse.assign(static_cast<size_t>(topic_count), 0.0);
    part.coefficient.assign(static_cast<size_t>(topic_count), 0.0);
    part.word_terms.assign(static_cast<size_t>(topic_count), 0.0);
    part.doc_local.assign(static_cast<size_t>(topic_count), 0);
    if (by_word_) {
      size_t leaves = 1;
      while (leaves < static_cast<size_t>(topic_count)) leaves *= 2;
      part.word_local.assign(static_cast<size_t>(topic_count), 0.0);
      part.slot_of.assign(static_cast<size_t>(topic_count), -1);
      part.slot_topic.assign(static_cast<size_t>(topic_count), 0);
      part.tree.assign(2 * leaves, 0.0);
    }
  }
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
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
    // Slices of the shard whose document entries fit in a core's own cache beside the word
    // being visited: a run then finds its documents there instead of in memory. Every slice
    // splits every word's run, so the shard is cut into the nearest whole number of slices of
    // about slice_bytes_, of equal size: a small last slice would cost as many runs as a full
    // one.
    const int32_t first_doc = plan_.shard_begin[static_cast<size_t>(p)];
    const int32_t end_doc = plan_.shard_begin[static_cast<size_t>(p) + 1];
    const int64_t entry_limit =
        std::max<int64_t>(1, slice_bytes_ / static_cast<int64_t>(sizeof(DocEntry)));
    const int64_t shard_entries =
        doc_begin_[static_cast<size_t>(end_doc)] - doc_begin_[static_cast<size_t>(first_doc)];
    const int64_t slice_count =
        std::max<int64_t>(1, (shard_entries + entry_limit / 2) / entry_limit);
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

SparseSampler::~SparseSampler() = default;

void SparseSampler::StartRound(Part& part) {
  const double v_beta = tables_.v_beta;
  const double alpha = tables_.alpha;
  double sum = 0.0;
  int64_t least = std::numeric_limits<int64_t>::max();
  for (int32_t k = 0; k < tables_.topic_count; ++k) {
    least = std::min(least, part.totals[k]);
    const double inverse = 1.0 / (static_cast<double>(part.totals[k]) + v_beta);
    part.inverse[k] = inverse;
    part.coefficient[k] = alpha * inverse;
    sum += inverse;
  }
  part.inverse_sum = sum;
  part.least_total = least;
}

void SparseSampler::SampleBlock(Part& part, int32_t shard, int32_t group) {
  if (by_word_) {
    if (narrow_) {
      SampleWords<uint32_t>(part, shard, group, word_pairs32_.data());
    } else {
      SampleWords<uint64_t>(part, shard, group, word_pairs_.data());
    }
  } else if (narrow_) {
    SampleWith<uint32_t>(part, shard, group, word_pairs32_.data());
  } else {
    SampleWith<uint64_t>(part, shard, group, word_pairs_.data());
  }
}

template <typename Pair>
void SparseSampler::SampleWords(Part& part, int32_t shard, int32_t group, Pair* word_pairs) {
  const PairCode<Pair> code = CodeFor<Pair>(topic_bits_);
  const int32_t topic_count = tables_.topic_count;
  const double alpha = tables_.alpha;
  const double beta = tables_.beta;
  const double v_beta = tables_.v_beta;
  const double prior_weight = alpha * beta;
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

    // The word's topics take the first slots; a topic it gains takes the next one. The run can
    // bring no more topics than its tokens, and there are no more than K.
    int32_t slots = pair_count;
    const int64_t most_slots = std::min<int64_t>(topic_count, pair_count + (last - first));
    int32_t leaves = 1;
    int leaf_shift = 0;  // log2 of leaves
    while (leaves < most_slots) {
      leaves *= 2;
      ++leaf_shift;
    }
    for (int32_t j = 0; j < pair_count; ++j) {
      const int32_t k = code.Topic(pairs[j]);
      word_counts[k] = static_cast<double>(code.Count(pairs[j]));
      slot_of[k] = j;
      slot_topic[j] = k;
      tree[leaves + j] = word_counts[k] * inverse[k];
    }
    std::fill(tree + leaves + pair_count, tree + 2 * leaves, 0.0);
    for (int32_t i = leaves - 1; i > 0; --i) tree[i] = tree[2 * i] + tree[2 * i + 1];
    // Sets the leaf of topic k from its counts and adds the change along its path: the
    // additions do not wait on each other as sums of the children would. The tree lives for
    // one run, so what rounding adds up stays at the level of the sums' own rounding.
    auto set_leaf = [&](int32_t k) {
      const int32_t leaf = leaves + slot_of[k];
      const double updated = word_counts[k] * inverse[k];
      const double delta = updated - tree[leaf];
      tree[leaf] = updated;
      for (int32_t i = leaf / 2; i > 0; i /= 2) tree[i] += delta;
    };
    // One token of this word more (+1) or less (-1) in topic k, outside any document.
    auto move = [&](int32_t k, int32_t change) {
      inverse_sum -= inverse[k];
      word_counts[k] += change;
      totals[k] += change;
      least_total = std::min(least_total, totals[k]);
      const double updated = 1.0 / (static_cast<double>(totals[k]) + v_beta);
      inverse[k] = updated;
      inverse_sum += updated;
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
      const double change = word_counts[old] * taken_inverse - tree[old_leaf];
      const double drawn_inverse_sum = inverse_sum - old_inverse + taken_inverse;
      least_total = std::min(least_total, totals[old] - 1);
      // The document's entry of `old` takes the token out too.
      int32_t old_at = 0;
      while (entries[old_at].topic != old) ++old_at;
      --entries[old_at].count;
      constexpr int32_t kBlock = kDocTermBlock;
      const int32_t blocks = (size + kBlock - 1) / kBlock;
      const double doc_sum =
          DocumentTerms(entries, size, word_counts, inverse, beta, terms, block_sums);
      const double word_sum = alpha * (tree[1] + change);
      const double total = doc_sum + word_sum + prior_weight * drawn_inverse_sum;
      const double uniform = stream.Uniform();
      int32_t k = 0;
      int32_t drawn_at = -1;
      if (!(total > 0.0 && total <= kMost)) [[unlikely]] {
        k = std::min(static_cast<int32_t>(uniform * topic_count), topic_count - 1);
      } else {
        double u = uniform * total;
        if (u < doc_sum) {
          int32_t b = 0;
          while (b + 1 < blocks && u >= block_sums[b]) u -= block_sums[b++];
          int32_t i = b * kBlock;
          const int32_t to = std::min(size, i + kBlock);
          while (i + 1 < to && u >= terms[i]) u -= terms[i++];
          // Rounding can carry the search past the last entry with weight, onto one of none
          // (the token's own, or a block's tail): the nearest one with weight before it takes
          // the draw, else the nearest after.
          if (terms[i] == 0.0) [[unlikely]] {
            int32_t j = i;
            while (j > 0 && terms[j] == 0.0) --j;
            if (terms[j] == 0.0) {
              j = i;
              while (j + 1 < size && terms[j] == 0.0) ++j;
            }
            i = j;
          }
          drawn_at = i;
          k = entries[drawn_at].topic;
        } else if ((u -= doc_sum) < word_sum) {
          // Node i at depth d lies on the path to the old leaf when old_leaf >> (h - d) is i.
          auto weight = [&](int32_t i, int shift) {
            return tree[i] + ((old_leaf >> shift) == i ? change : 0.0);
          };
          double v = u / alpha;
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
          // Rounding can end the walk on a leaf of no weight; the nearest one with weight
          // takes the draw, looked for before it first.
          if (weight(i, 0) <= 0.0) [[unlikely]] {
            int32_t j = i;
            while (j > leaves && weight(j, 0) <= 0.0) --j;
            if (weight(j, 0) <= 0.0) {
              j = i;
              while (j + 1 < 2 * leaves && weight(j, 0) <= 0.0) ++j;
            }
            i = j;
          }
          k = slot_topic[i - leaves];
        } else {
          k = DrawPrior(stream, inverse, topic_count, drawn_inverse_sum, least_total, v_beta,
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
      // The entry of `old` holds one token less: it changes places with the last entry of its
      // former count, which keeps the order; one of none leaves, the last entry (a count of 1,
      // as its own was) taking its place.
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
        entries[size++] = DocEntry{k, 1};
      } else {
        // One token more: the entry changes places with the first of its former count.
        const int32_t held = entries[drawn_at].count;
        int32_t j = drawn_at;
        while (j > 0 && entries[j - 1].count <= held) --j;
        std::swap(entries[drawn_at], entries[j]);
        ++entries[j].count;
      }
      doc_size[m] = size;
      token.topic = k;
    }

    // The word's pairs again from its slots, in no particular order: this order never needs
    // them sorted.
    pair_count = 0;
    for (int32_t j = 0; j < slots; ++j) {
      const int32_t k = slot_topic[j];
      if (word_counts[k] > 0.0)
        pairs[pair_count++] = code.Make(static_cast<int64_t>(word_counts[k]), k);
      word_counts[k] = 0.0;
      slot_of[k] = -1;
    }
    word_size_[static_cast<size_t>(w)] = pair_count;
  }
  part.inverse_sum = inverse_sum;
  part.least_total = least_total;
  part.stream = stream;
}

template <typename Pair>
void SparseSampler::SampleWith(Part& part, int32_t shard, int32_t group, Pair* word_pairs) {
  const PairCode<Pair> code = CodeFor<Pair>(topic_bits_);
  const int32_t topic_count = tables_.topic_count;
  const double alpha = tables_.alpha;
  const double beta = tables_.beta;
  const double v_beta = tables_.v_beta;
  const double prior_weight = alpha * beta;
  constexpr double kMost = std::numeric_limits<double>::max();
  int64_t* totals = part.totals.data();
  double* inverse = part.inverse.data();
  double* coefficient = part.coefficient.data();
  double* word_terms = part.word_terms.data();
  double inverse_sum = part.inverse_sum;
  int64_t least_total = part.least_total;
  RandomStream stream = part.stream;

  const int32_t first_doc = plan_.shard_begin[static_cast<size_t>(shard)];
  const int32_t end_doc = plan_.shard_begin[static_cast<size_t>(shard) + 1];
  size_t block_at = plan_.parts > 1 ? block_tokens_.Start(plan_, shard, group) : 0;
  // The block's last token: the words past it belong to other word groups, whose lists other
  // parts change during this round, so no word past it is looked up.
  const size_t block_end =
      plan_.parts > 1
          ? static_cast<size_t>(
                block_tokens_.begin[static_cast<size_t>(shard) * static_cast<size_t>(plan_.parts) +
                                    static_cast<size_t>(group) + 1])
          : 0;
  for (int32_t m = first_doc; m < end_doc; ++m) {
    const DocTokens tokens = TokensOf(plan_, block_tokens_, tables_, m, group, &block_at);
    const int32_t length = tokens.length;
    const int32_t* words = tokens.words;
    // With more than one part the block's words are one stream, so the words ahead can be
    // read past the document's end (a visit holds about a tenth of its tokens), up to the
    // block's end; with one part only the document's own.
    const int64_t readable =
        plan_.parts > 1 ? static_cast<int64_t>(block_end - (block_at - length)) : length;
    int32_t* topics = tokens.topics;
    if (length == 0) continue;
    int32_t* doc_counts = part.doc_local.data();
    DocEntry* entries = doc_entries_.data() + doc_begin_[static_cast<size_t>(m)];
    int32_t doc_size = doc_size_[static_cast<size_t>(m)];
    // While the document is visited its counts live in doc_counts; the entries hold its
    // topics and take the counts back at the end.

    // The document bucket is beta times doc_sum; the coefficients take the document's counts.
    double doc_sum = 0.0;
    for (int32_t i = 0; i < doc_size; ++i) {
      const int32_t k = entries[i].topic;
      doc_counts[k] = entries[i].count;
      doc_sum += entries[i].count * inverse[k];
      coefficient[k] = (entries[i].count + alpha) * inverse[k];
    }

    // Moves one token of the document into (+1) or out of (-1) topic k, keeping the bucket
    // totals and the coefficient of k current.
    auto move = [&](int32_t k, int32_t change) {
      inverse_sum -= inverse[k];
      doc_sum -= doc_counts[k] * inverse[k];
      doc_counts[k] += change;
      totals[k] += change;
      least_total = std::min(least_total, totals[k]);
      const double updated = 1.0 / (static_cast<double>(totals[k]) + v_beta);
      inverse[k] = updated;
      inverse_sum += updated;
      doc_sum += doc_counts[k] * updated;
      coefficient[k] = (doc_counts[k] + alpha) * updated;
    };

    for (int32_t n = 0; n < length; ++n) {
      const int32_t w = words[n];
      const int32_t old = topics[n];
      Pair* pairs = word_pairs + word_begin_[static_cast<size_t>(w)];
      int32_t& pair_count = word_size_[static_cast<size_t>(w)];
      // The next tokens' pairs are rarely in cache: fetch them, every line, while this token is
      // drawn.
      if (n + 2 < readable) {
        const int32_t ahead = words[n + 2];
        PrefetchItems(word_pairs + word_begin_[static_cast<size_t>(ahead)],
                      word_size_[static_cast<size_t>(ahead)]);
      }

      move(old, -1);
      if (doc_counts[old] == 0) {
        int32_t at = 0;
        while (entries[at].topic != old) ++at;
        entries[at] = entries[--doc_size];
      }
      // The word's pairs still count this token under `old`: its term takes one token less,
      // and the pairs change only after the draw, and only when the topic does. Four partial
      // sums keep the additions from waiting on each other.
      int32_t old_at = 0;
      double partial[4] = {0.0, 0.0, 0.0, 0.0};
      int32_t j = 0;
      auto word_term = [&](int32_t at) {
        const Pair pair = pairs[at];
        const int32_t topic = code.Topic(pair);
        const bool is_old = topic == old;
        old_at = is_old ? at : old_at;
        const double term =
            static_cast<double>(code.Count(pair) - (is_old ? 1 : 0)) * coefficient[topic];
        word_terms[at] = term;
        return term;
      };
      for (; j + 4 <= pair_count; j += 4) {
        partial[0] += word_term(j);
        partial[1] += word_term(j + 1);
        partial[2] += word_term(j + 2);
        partial[3] += word_term(j + 3);
      }
      for (; j < pair_count; ++j) partial[0] += word_term(j);
      const double word_sum = (partial[0] + partial[1]) + (partial[2] + partial[3]);
      const double doc_bucket = beta * doc_sum;
      const double total = word_sum + doc_bucket + prior_weight * inverse_sum;
      const double uniform = stream.Uniform();
      int32_t k = 0;
      int32_t drawn_at = 0;
      if (!(total > 0.0 && total <= kMost)) [[unlikely]] {
        k = std::min(static_cast<int32_t>(uniform * topic_count), topic_count - 1);
      } else {
        double u = uniform * total;
        if (u < word_sum) {
          int32_t at = 0;
          while (at + 1 < pair_count && (u -= word_terms[at]) >= 0.0) ++at;
          // Rounding can carry the search to the end, onto the token's own pair of no tokens.
          while (at > 0 && word_terms[at] == 0.0) --at;
          k = code.Topic(pairs[at]);
          drawn_at = at;
        } else if ((u -= word_sum) < doc_bucket && doc_size > 0) {
          u /= beta;
          int32_t at = 0;
          while (at + 1 < doc_size &&
                 (u -= doc_counts[entries[at].topic] * inverse[entries[at].topic]) >= 0.0) {
            ++at;
          }
          k = entries[at].topic;
        } else {
          k = DrawPrior(stream, inverse, topic_count, inverse_sum, least_total, v_beta,
                        std::max(0.0, u - doc_bucket) / prior_weight);
        }
      }
      if (k != old) {
        TakeFromWordAt(code, pairs, pair_count, old_at);
        // Taking may have moved the drawn pair one place to the front.
        AddToWord(code, pairs, pair_count, k, drawn_at > old_at ? drawn_at - 1 : drawn_at);
      }

      move(k, +1);
      if (doc_counts[k] == 1) entries[doc_size++].topic = k;
      topics[n] = k;
    }

    // Topics that left the document are 0 in doc_counts already.
    for (int32_t i = 0; i < doc_size; ++i) {
      const int32_t k = entries[i].topic;
      entries[i].count = doc_counts[k];
      doc_counts[k] = 0;
      coefficient[k] = alpha * inverse[k];
    }
    doc_size_[static_cast<size_t>(m)] = doc_size;
  }
  part.inverse_sum = inverse_sum;
  part.least_total = least_total;
  part.stream = stream;
}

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
  const PairCode<uint32_t> narrow = CodeFor<uint32_t>(narrow_ ? topic_bits_ : 1);
  const PairCode<uint64_t> wide = CodeFor<uint64_t>(topic_bits_);
  auto sync_words = [&](int32_t first, int32_t last) {
    for (int32_t w = first; w < last; ++w) {
      int32_t* own = (*tables_.own_word_counts)[w];
      const int32_t* base = tables_.base_word_counts == nullptr
                                ? nullptr
                                : (*tables_.base_word_counts)[tables_.base_row_of_word[w]];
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
        own[k] = static_cast<int32_t>(count - (base != nullptr ? base[k] : 0));
      }
    }
  };
  const int32_t docs = tables_.doc_count();
  auto sync_docs = [&](int32_t first, int32_t last) {
    for (int32_t m = first; m < last; ++m) {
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
  auto sync_topics = [&](int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) {
      const Token& token = tokens_[static_cast<size_t>(t)];
      tables_.topics[static_cast<size_t>(token.doc)][token.position] = token.topic;
    }
  };
  if (pool_) {
    const int32_t parts = pool_->parts();
    pool_->Run([&](int32_t p) {
      sync_words(static_cast<int32_t>(int64_t{words} * p / parts),
                 static_cast<int32_t>(int64_t{words} * (p + 1) / parts));
      sync_docs(static_cast<int32_t>(int64_t{docs} * p / parts),
                static_cast<int32_t>(int64_t{docs} * (p + 1) / parts));
      sync_topics(token_count * p / parts, token_count * (p + 1) / parts);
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
  for (int32_t k = 0; k < topic_count; ++k) {
    int64_t own = totals_[static_cast<size_t>(k)];
    if (tables_.base_topic_total != nullptr) {
      own -= (*tables_.base_topic_total)[static_cast<size_t>(k)];
    }
    (*tables_.own_topic_total)[static_cast<size_t>(k)] = static_cast<int32_t>(own);
  }
}

}  // namespace torvane::internal
