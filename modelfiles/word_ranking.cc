// The ranking of a topic's words. The top-words file has always listed equal probabilities in
// the order that a first-element-pivot quicksort with a moving hole leaves them in, so that
// order is reproduced exactly; only the way of getting there differs.
//
// One partition of that quicksort never moves an element equal to the pivot: the scan from the
// right skips everything <= pivot, the scan from the left everything >= pivot, and only strict
// outliers travel through the hole. Two consequences carry the speed:
//  - a pivot that is the largest value of its range moves nothing and stays first, so the
//    range simply starts one later;
//  - a pivot that is the smallest value of its range trades places with the last larger
//    element, and everything after that element equals the pivot, so it is final.
// Each range carries bounds on its values (exact ones are gathered during every full
// partition), which recognise both cases without scanning. A trained topic is mostly one long
// tie of the smallest value, and this turns the quadratic walks over it into one pass.
// Ranges are kept on an explicit stack (the larger half waits), so depth stays logarithmic,
// and ranges that start at or after the last position wanted are never sorted.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "modelfiles/model_files.h"

namespace torvane {
namespace {

struct Range {
  int32_t left;
  int32_t right;
  double low;   // no probability in left..right is below this
  double high;  // nor above this
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One partition of a[left..right] around a[left], step for step as the quicksort makes it.
// Returns the pivot's final position; `lower` and `upper` receive the two sides with the exact
// bounds of their values.
int32_t Partition(WordProbability* a, int32_t left, int32_t right, Range* lower, Range* upper) {
  const WordProbability pivot = a[left];
  const double p = pivot.probability;
  double lower_low = kInfinity, lower_high = -kInfinity;
  double upper_low = kInfinity, upper_high = -kInfinity;
  int32_t i = left;
  int32_t j = right;
  while (i < j) {
    while (i < j && a[j].probability <= p) {
      upper_low = std::min(upper_low, a[j].probability);
      upper_high = std::max(upper_high, a[j].probability);
      --j;
    }
    if (i != j) {
      a[i] = a[j];
      lower_low = std::min(lower_low, a[i].probability);
      lower_high = std::max(lower_high, a[i].probability);
      ++i;
    }
    while (i < j && a[i].probability >= p) {
      lower_low = std::min(lower_low, a[i].probability);
      lower_high = std::max(lower_high, a[i].probability);
      ++i;
    }
    if (i != j) {
      a[j] = a[i];
      upper_low = std::min(upper_low, a[j].probability);
      upper_high = std::max(upper_high, a[j].probability);
      --j;
    }
  }
  a[i] = pivot;
  *lower = {left, i - 1, lower_low, lower_high};
  *upper = {i + 1, right, upper_low, upper_high};
  return i;
}

// Sorts a[left..right] (within the list) as the quicksort would, skipping every range that
// starts at or after `limit`.
void Rank(std::vector<WordProbability>& list, int32_t left, int32_t right, int32_t limit) {
  left = std::max(left, 0);
  right = std::min(right, static_cast<int32_t>(list.size()) - 1);
  if (right <= left || left >= limit) return;
  WordProbability* a = list.data();
  Range range{left, right, kInfinity, -kInfinity};
  // The shortcuts need a total order; with a NaN about, every range is partitioned in full.
  bool ordered = true;
  for (int32_t k = left; k <= right; ++k) {
    const double v = a[k].probability;
    ordered = ordered && !std::isnan(v);
    range.low = std::min(range.low, v);
    range.high = std::max(range.high, v);
  }
  std::vector<Range> waiting;
  for (;;) {
    while (range.left < range.right && range.left < limit) {
      const WordProbability pivot = a[range.left];
      if (ordered) {
        if (range.low == range.high) break;  // one value throughout: nothing moves
        if (pivot.probability == range.high) {
          ++range.left;
          continue;
        }
        if (pivot.probability == range.low) {
          int32_t j = range.right;
          while (j > range.left && a[j].probability <= pivot.probability) --j;
          if (j == range.left) break;
          a[range.left] = a[j];
          a[j] = pivot;
          range.right = j - 1;
          continue;
        }
      }
      Range lower, upper;
      Partition(a, range.left, range.right, &lower, &upper);
      const bool lower_open = lower.left < lower.right;  // lower.left is below limit
      const bool upper_open = upper.left < upper.right && upper.left < limit;
      if (lower_open && upper_open) {
        const bool lower_larger = lower.right - lower.left >= upper.right - upper.left;
        waiting.push_back(lower_larger ? lower : upper);
        range = lower_larger ? upper : lower;
      } else if (lower_open) {
        range = lower;
      } else if (upper_open) {
        range = upper;
      } else {
        break;
      }
    }
    if (waiting.empty()) return;
    range = waiting.back();
    waiting.pop_back();
  }
}

}  // namespace

void SortWordProbabilities(std::vector<WordProbability>& list, int32_t left, int32_t right) {
  Rank(list, left, right, std::numeric_limits<int32_t>::max());
}

void RankTopWordProbabilities(std::vector<WordProbability>& list, int32_t count) {
  Rank(list, 0, static_cast<int32_t>(list.size()) - 1, count);
}

}  // namespace torvane
