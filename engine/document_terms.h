// The document bucket of the sparse sampler's by-word order, which a token pays once per topic
// of its document. Internal to the engine.
#ifndef TORVANE_ENGINE_DOCUMENT_TERMS_H_
#define TORVANE_ENGINE_DOCUMENT_TERMS_H_

#include <cstdint>

namespace torvane::internal {

// A topic with tokens in a document, and their number.
struct DocTopicEntry {
  int32_t topic;
  int32_t count;
};

// Entries summed apart from the rest; the search for a drawn entry walks the block sums, then
// one block.
inline constexpr int32_t kDocTermBlock = 8;

// terms[i] = (count_i * (word_counts[k_i] + beta)) * inverse[k_i] for the document's entries
// i < size (k_i their topics), block_sums[b] the sum of the terms of entries 8b .. 8b + 7, and
// the total of the block sums taken in block order. A block's sum is (l0 + l2) + (l1 + l3) with
// l_j = t_j + t_(j + 4), entries past `size` counting 0: four chains of additions that do not
// wait on each other. (Gathering four entries at a time with AVX2 took twice as long.)
inline double DocumentTerms(const DocTopicEntry* entries, int32_t size, const double* word_counts,
                            const double* inverse, double beta, double* terms, double* block_sums) {
  auto term = [&](int32_t i) {
    const int32_t k = entries[i].topic;
    const double t = static_cast<double>(entries[i].count) * (word_counts[k] + beta) * inverse[k];
    terms[i] = t;
    return t;
  };
  double total = 0.0;
  int32_t from = 0;
  int32_t b = 0;
  for (; from + kDocTermBlock <= size; from += kDocTermBlock, ++b) {
    const double l0 = term(from) + term(from + 4);
    const double l1 = term(from + 1) + term(from + 5);
    const double l2 = term(from + 2) + term(from + 6);
    const double l3 = term(from + 3) + term(from + 7);
    const double block_sum = (l0 + l2) + (l1 + l3);
    block_sums[b] = block_sum;
    total += block_sum;
  }
  if (from < size) {
    double lane[kDocTermBlock] = {};
    for (int32_t i = from; i < size; ++i) lane[i - from] = term(i);
    const double block_sum =
        ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
    block_sums[b] = block_sum;
    total += block_sum;
  }
  return total;
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_DOCUMENT_TERMS_H_
