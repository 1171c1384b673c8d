// The sparse sampler's by-document order: a block's documents in order, each token drawn from
// the prior, document and word buckets.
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

// Takes document `entries` into `doc_counts` for the visit and sets the coefficients of its
// topics, (n_mk + alpha_k) / (n_k + V beta); returns the document bucket's sum over beta,
// sum_k n_mk / (n_k + V beta).
template <bool kPerTopic>
__attribute__((always_inline)) inline double EnterDocument(const DocTopicEntry* entries,
                                                           int32_t size, int32_t* doc_counts,
                                                           const double* inverse,
                                                           double* coefficient,
                                                           const Prior<kPerTopic>& prior) {
  double doc_sum = 0.0;
  for (int32_t i = 0; i < size; ++i) {
    const int32_t k = entries[i].topic;
    doc_counts[k] = entries[i].count;
    doc_sum += entries[i].count * inverse[k];
    coefficient[k] = (entries[i].count + prior.Of(k)) * inverse[k];
  }
  return doc_sum;
}

// Gives the entries back their counts at the end of the visit; topics that left the document
// are 0 in doc_counts already.
template <bool kPerTopic>
__attribute__((always_inline)) inline void LeaveDocument(DocTopicEntry* entries, int32_t size,
                                                         int32_t* doc_counts, double* coefficient,
                                                         const double* inverse,
                                                         const Prior<kPerTopic>& prior) {
  for (int32_t i = 0; i < size; ++i) {
    const int32_t k = entries[i].topic;
    entries[i].count = doc_counts[k];
    doc_counts[k] = 0;
    coefficient[k] = prior.Of(k) * inverse[k];
  }
}

// The word bucket's terms n_wk (n_mk + alpha) / (n_k + V beta) into `terms`, the token's own
// pair taken as one token less (its position into *old_at); returns their sum. Four partial sums
// keep the additions from waiting on each other.
template <typename Pair>
__attribute__((always_inline)) inline double WordTerms(const PairCode<Pair>& code,
                                                       const Pair* pairs, int32_t pair_count,
                                                       int32_t old, const double* coefficient,
                                                       double* terms, int32_t* old_at) {
  int32_t own = 0;
  double partial[4] = {0.0, 0.0, 0.0, 0.0};
  int32_t j = 0;
  auto word_term = [&](int32_t at) {
    const Pair pair = pairs[at];
    const int32_t topic = code.Topic(pair);
    const bool is_old = topic == old;
    own = is_old ? at : own;
    const double term =
        static_cast<double>(code.Count(pair) - (is_old ? 1 : 0)) * coefficient[topic];
    terms[at] = term;
    return term;
  };
  for (; j + 4 <= pair_count; j += 4) {
    partial[0] += word_term(j);
    partial[1] += word_term(j + 1);
    partial[2] += word_term(j + 2);
    partial[3] += word_term(j + 3);
  }
  for (; j < pair_count; ++j) partial[0] += word_term(j);
  *old_at = own;
  return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

}  // namespace

template <typename Pair, bool kPerTopic>
void SparseSampler::SampleWith(Part& part, int32_t shard, int32_t group, Pair* word_pairs,
                               const Prior<kPerTopic>& prior) {
  const PairCode<Pair> code = CodeFor<Pair>(topic_bits_);
  const int32_t topic_count = tables_.topic_count;
  const double beta = tables_.beta;
  const double v_beta = tables_.v_beta;
  const double prior_weight = prior.BucketFactor(beta);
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
    double doc_sum = EnterDocument(entries, doc_size, doc_counts, inverse, coefficient, prior);

    // Moves one token of the document into (+1) or out of (-1) topic k, keeping the bucket
    // totals and the coefficient of k current.
    auto move = [&](int32_t k, int32_t change) {
      inverse_sum -= prior.Share(k, inverse[k]);
      doc_sum -= doc_counts[k] * inverse[k];
      doc_counts[k] += change;
      totals[k] += change;
      least_total = std::min(least_total, totals[k]);
      const double updated = 1.0 / (static_cast<double>(totals[k]) + v_beta);
      inverse[k] = updated;
      inverse_sum += prior.Share(k, updated);
      doc_sum += doc_counts[k] * updated;
      coefficient[k] = (doc_counts[k] + prior.Of(k)) * updated;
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
      // and the pairs change only after the draw, and only when the topic does.
      int32_t old_at = 0;
      const double word_sum =
          WordTerms(code, pairs, pair_count, old, coefficient, word_terms, &old_at);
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
          k = DrawPrior(stream, inverse, prior, topic_count, inverse_sum, least_total, v_beta,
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

    LeaveDocument(entries, doc_size, doc_counts, coefficient, inverse, prior);
    doc_size_[static_cast<size_t>(m)] = doc_size;
  }
  part.inverse_sum = inverse_sum;
  part.least_total = least_total;
  part.stream = stream;
}

template void SparseSampler::SampleWith(Part&, int32_t, int32_t, uint32_t*, const Prior<false>&);
template void SparseSampler::SampleWith(Part&, int32_t, int32_t, uint64_t*, const Prior<false>&);
template void SparseSampler::SampleWith(Part&, int32_t, int32_t, uint32_t*, const Prior<true>&);
template void SparseSampler::SampleWith(Part&, int32_t, int32_t, uint64_t*, const Prior<true>&);

}  // namespace torvane::internal
