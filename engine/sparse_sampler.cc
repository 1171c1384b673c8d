#include "engine/sparse_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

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

inline void RemoveTopic(int32_t* topics, int32_t& size, int32_t topic) {
  int32_t i = 0;
  while (topics[i] != topic) ++i;
  topics[i] = topics[--size];
}

}  // namespace

bool SparsePriorsUsable(const ChainTables& tables) {
  const double most = std::numeric_limits<double>::max();
  return tables.alpha > 0.0 && tables.alpha <= most && tables.beta > 0.0 && tables.beta <= most &&
         tables.v_beta > 0.0 && tables.v_beta <= most && tables.alpha * tables.beta > 0.0;
}

template <typename Pair>
void SparseChain::FillWords(std::vector<Pair>& word_pairs) {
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

SparseChain::SparseChain(ChainTables tables, int32_t threads, bool wide_pairs)
    : tables_(std::move(tables)) {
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
  doc_topics_.assign(static_cast<size_t>(doc_begin_[static_cast<size_t>(docs)]), 0);
  doc_topic_counts_.assign(doc_topics_.size(), 0);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* counts = (*tables_.doc_counts)[m];
    int32_t* topics = doc_topics_.data() + doc_begin_[static_cast<size_t>(m)];
    int32_t* held = doc_topic_counts_.data() + doc_begin_[static_cast<size_t>(m)];
    int32_t size = 0;
    for (int32_t k = 0; k < topic_count; ++k) {
      if (counts[k] > 0) {
        held[size] = counts[k];
        topics[size++] = k;
      }
    }
    doc_size_[static_cast<size_t>(m)] = size;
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
  }
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
}

SparseChain::~SparseChain() = default;

void SparseChain::StartRound(Part& part) {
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

void SparseChain::MergeTotals() {
  const size_t topic_count = totals_.size();
  for (size_t k = 0; k < topic_count; ++k) {
    int64_t change = 0;
    for (const Part& part : parts_) change += part.totals[k] - totals_[k];
    totals_[k] += change;
  }
  for (Part& part : parts_) std::copy(totals_.begin(), totals_.end(), part.totals.begin());
}

void SparseChain::SampleBlock(Part& part, int32_t shard, int32_t group) {
  if (narrow_) {
    SampleWith<uint32_t>(part, shard, group, word_pairs32_.data());
  } else {
    SampleWith<uint64_t>(part, shard, group, word_pairs_.data());
  }
}

template <typename Pair>
void SparseChain::SampleWith(Part& part, int32_t shard, int32_t group, Pair* word_pairs) {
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
  for (int32_t m = first_doc; m < end_doc; ++m) {
    const int32_t* first = nullptr;
    const int32_t* last = nullptr;
    if (plan_.parts > 1) {
      plan_.Range(m, group, &first, &last);
      if (first == last) continue;
    } else if (tables_.lengths[static_cast<size_t>(m)] == 0) {
      continue;
    }
    const int32_t length = plan_.parts > 1 ? static_cast<int32_t>(last - first)
                                           : tables_.lengths[static_cast<size_t>(m)];
    const int32_t* words = tables_.words[static_cast<size_t>(m)];
    int32_t* topics = tables_.topics[static_cast<size_t>(m)];
    int32_t* doc_counts = part.doc_local.data();
    int32_t* doc_topics = doc_topics_.data() + doc_begin_[static_cast<size_t>(m)];
    int32_t* doc_held = doc_topic_counts_.data() + doc_begin_[static_cast<size_t>(m)];
    int32_t doc_size = doc_size_[static_cast<size_t>(m)];

    // The document bucket is beta times doc_sum; the coefficients take the document's counts.
    double doc_sum = 0.0;
    for (int32_t i = 0; i < doc_size; ++i) {
      const int32_t k = doc_topics[i];
      doc_counts[k] = doc_held[i];
      doc_sum += doc_held[i] * inverse[k];
      coefficient[k] = (doc_held[i] + alpha) * inverse[k];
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

    for (int32_t i = 0; i < length; ++i) {
      const int32_t n = plan_.parts > 1 ? first[i] : i;
      const int32_t w = words[n];
      const int32_t old = topics[n];
      Pair* pairs = word_pairs + word_begin_[static_cast<size_t>(w)];
      int32_t& pair_count = word_size_[static_cast<size_t>(w)];
      // The next token's pairs are rarely in cache: fetch them while this token is drawn.
      if (i + 1 < length) {
        const int32_t next = words[plan_.parts > 1 ? first[i + 1] : i + 1];
        __builtin_prefetch(word_pairs + word_begin_[static_cast<size_t>(next)]);
      }

      move(old, -1);
      if (doc_counts[old] == 0) RemoveTopic(doc_topics, doc_size, old);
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
                 (u -= doc_counts[doc_topics[at]] * inverse[doc_topics[at]]) >= 0.0) {
            ++at;
          }
          k = doc_topics[at];
        } else {
          // The prior bucket is drawn by rejection under the bound 1 / (least_total + V beta)
          // of every inverse[k]: a uniform topic, kept with chance inverse[k] / bound. While
          // the totals are even that takes about one try, where a scan would take K / 2 steps;
          // totals far apart fall back to the scan.
          const double bound = 1.0 / (static_cast<double>(least_total) + v_beta);
          if (bound * topic_count <= 4.0 * inverse_sum) {
            for (;;) {
              const int32_t candidate =
                  static_cast<int32_t>((static_cast<unsigned __int128>(stream.Next()) *
                                        static_cast<uint32_t>(topic_count)) >>
                                       64);
              if (stream.Uniform() * bound < inverse[candidate]) {
                k = candidate;
                break;
              }
            }
          } else {
            u = std::max(0.0, u - doc_bucket) / prior_weight;
            while (k + 1 < topic_count && (u -= inverse[k]) >= 0.0) ++k;
          }
        }
      }
      if (k != old) {
        TakeFromWordAt(code, pairs, pair_count, old_at);
        // Taking may have moved the drawn pair one place to the front.
        AddToWord(code, pairs, pair_count, k, drawn_at > old_at ? drawn_at - 1 : drawn_at);
      }

      move(k, +1);
      if (doc_counts[k] == 1) doc_topics[doc_size++] = k;
      topics[n] = k;
    }

    // Topics that left the document are 0 in doc_counts already.
    for (int32_t i = 0; i < doc_size; ++i) {
      const int32_t k = doc_topics[i];
      doc_held[i] = doc_counts[k];
      doc_counts[k] = 0;
      coefficient[k] = alpha * inverse[k];
    }
    doc_size_[static_cast<size_t>(m)] = doc_size;
  }
  part.inverse_sum = inverse_sum;
  part.least_total = least_total;
  part.stream = stream;
}

void SparseChain::Sweep() {
  for (Part& part : parts_) part.stream.Seed(Random64());
  if (!pool_) {
    StartRound(parts_[0]);
    SampleBlock(parts_[0], 0, 0);
    MergeTotals();
    return;
  }
  const int32_t parts = plan_.parts;
  pool_->RunRounds(
      parts, parts,
      [this, parts](int32_t round, int32_t p) {
        Part& part = parts_[static_cast<size_t>(p)];
        StartRound(part);
        SampleBlock(part, p, (p + round) % parts);
      },
      [this] { MergeTotals(); });
}

void SparseChain::SyncTables() {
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
        row[doc_topics_[begin + static_cast<size_t>(i)]] =
            doc_topic_counts_[begin + static_cast<size_t>(i)];
      }
    }
  };
  if (pool_) {
    const int32_t parts = pool_->parts();
    pool_->Run([&](int32_t p) {
      sync_words(static_cast<int32_t>(int64_t{words} * p / parts),
                 static_cast<int32_t>(int64_t{words} * (p + 1) / parts));
      sync_docs(static_cast<int32_t>(int64_t{docs} * p / parts),
                static_cast<int32_t>(int64_t{docs} * (p + 1) / parts));
    });
  } else {
    sync_words(0, words);
    sync_docs(0, docs);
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
