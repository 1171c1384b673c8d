// The ranking of a topic's words. The top-words file has always listed equal probabilities in
// the order that a first-element-pivot quicksort with a moving hole leaves them in, so that
// order is reproduced exactly; only the way of getting there differs.
//
// One partition of that quicksort never moves an element equal to the pivot: the scan from the
// right skips everything <= pivot, the scan from the left everything >= pivot, and only strict
// outliers travel through the hole. Three things carry the speed:
//  - a pivot that is the largest value of its range moves nothing and stays first, so the
//    range simply starts one later;
//  - a pivot that is the smallest value of its range trades places with the last larger
//    element, and everything after that element equals the pivot, so it is final;
//  - the scans skip whole blocks of 64 positions whose bounds show that they hold nothing
//    to stop at, so a scan over a long tie costs a sixty-fourth of its length.
// Each range carries bounds on its values (gathered during every partition), which recognise
// the first two cases without scanning. A trained topic is mostly one long tie of the smallest
// value, and this turns the quadratic walks over it into about one pass.
// Ranges are kept on an explicit stack (the larger part waits), so depth stays logarithmic,
// and ranges that start at or after the last position wanted are never sorted.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "modelfiles/model_files.h"

namespace torvane {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int32_t kBlockShift = 6;
constexpr int32_t kBlockSize = 1 << kBlockShift;

struct Range {
  int32_t left;
  int32_t right;
  double low = kInfinity;    // no probability in left..right is below this
  double high = -kInfinity;  // nor above this

  void Include(double low_value, double high_value) {
    low = std::min(low, low_value);
    high = std::max(high, high_value);
  }
};

class Ranker {
 public:
  Ranker(std::vector<WordProbability>& list, int32_t left, int32_t right, int32_t limit)
      : a_(list.data()), limit_(limit), range_{left, right} {
    const size_t blocks = static_cast<size_t>(right >> kBlockShift) + 1;
    block_low_.assign(blocks, kInfinity);
    block_high_.assign(blocks, -kInfinity);
    for (int32_t k = left; k <= right; ++k) {
      const double v = a_[k].probability;
      ordered_ = ordered_ && !std::isnan(v);
      range_.Include(v, v);
      const size_t b = static_cast<size_t>(k >> kBlockShift);
      block_low_[b] = std::min(block_low_[b], v);
      block_high_[b] = std::max(block_high_[b], v);
    }
  }

  void Run() {
    for (;;) {
      while (range_.left < range_.right && range_.left < limit_ && Step()) {
      }
      if (waiting_.empty()) return;
      range_ = waiting_.back();
      waiting_.pop_back();
    }
  }

 private:
  // Works on range_ once; false when nothing of it is left to sort.
  bool Step() {
    const WordProbability pivot = a_[range_.left];
    // The shortcuts need a total order; with a NaN about, every range is partitioned in full.
    if (ordered_) {
      if (range_.low == range_.high) return false;  // one value throughout: nothing moves
      if (pivot.probability == range_.high) {
        ++range_.left;
        return true;
      }
      if (pivot.probability == range_.low) {
        Range ignored{0, 0};
        const int32_t j = DownToAbove(range_.left, range_.right, pivot.probability, &ignored);
        if (j == range_.left) return false;
        Write(range_.left, a_[j]);
        Write(j, pivot);
        range_.right = j - 1;
        return true;
      }
    }
    Range lower{0, 0};
    Range upper{0, 0};
    Partition(&lower, &upper);
    const bool lower_open = lower.left < lower.right;  // it starts where range_ did
    const bool upper_open = upper.left < upper.right && upper.left < limit_;
    if (lower_open && upper_open) {
      const bool lower_larger = lower.right - lower.left >= upper.right - upper.left;
      waiting_.push_back(lower_larger ? lower : upper);
      range_ = lower_larger ? upper : lower;
    } else if (lower_open || upper_open) {
      range_ = lower_open ? lower : upper;
    } else {
      return false;
    }
    return true;
  }

  // One partition of range_ around its first element, step for step as the quicksort makes
  // it. `lower` and `upper` receive the two sides and bounds of their values.
  void Partition(Range* lower, Range* upper) {
    const WordProbability pivot = a_[range_.left];
    const double p = pivot.probability;
    int32_t i = range_.left;
    int32_t j = range_.right;
    while (i < j) {
      j = DownToAbove(i, j, p, upper);
      if (i != j) {
        Write(i, a_[j]);
        lower->Include(a_[i].probability, a_[i].probability);
        ++i;
      }
      i = UpToBelow(i, j, p, lower);
      if (i != j) {
        Write(j, a_[i]);
        upper->Include(a_[j].probability, a_[j].probability);
        --j;
      }
    }
    Write(i, pivot);
    lower->left = range_.left;
    lower->right = i - 1;
    upper->left = i + 1;
    upper->right = range_.right;
  }

  // The largest position in i+1..j holding more than p, or i when there is none; every value
  // passed over goes into `seen`.
  int32_t DownToAbove(int32_t i, int32_t j, double p, Range* seen) {
    while (j > i) {
      if (ordered_ && (j & (kBlockSize - 1)) == kBlockSize - 1 && j - kBlockSize >= i) {
        const size_t b = static_cast<size_t>(j >> kBlockShift);
        if (block_high_[b] <= p) {
          seen->Include(block_low_[b], block_high_[b]);
          j -= kBlockSize;
          continue;
        }
      }
      const double v = a_[j].probability;
      if (!(v <= p)) return j;
      seen->Include(v, v);
      --j;
    }
    return j;
  }

  // The smallest position in i..j-1 holding less than p, or j when there is none; every value
  // passed over goes into `seen`.
  int32_t UpToBelow(int32_t i, int32_t j, double p, Range* seen) {
    while (i < j) {
      if (ordered_ && (i & (kBlockSize - 1)) == 0 && i + kBlockSize <= j) {
        const size_t b = static_cast<size_t>(i >> kBlockShift);
        if (block_low_[b] >= p) {
          seen->Include(block_low_[b], block_high_[b]);
          i += kBlockSize;
          continue;
        }
      }
      const double v = a_[i].probability;
      if (!(v >= p)) return i;
      seen->Include(v, v);
      ++i;
    }
    return i;
  }

  // Stores `value` at `position`, widening its block's bounds. The bounds never narrow when a
  // value leaves, so they stay bounds, if looser ones.
  void Write(int32_t position, const WordProbability& value) {
    a_[position] = value;
    const size_t b = static_cast<size_t>(position >> kBlockShift);
    block_low_[b] = std::min(block_low_[b], value.probability);
    block_high_[b] = std::max(block_high_[b], value.probability);
  }

  WordProbability* a_;
  const int32_t limit_;
  bool ordered_ = true;
  Range range_;
  std::vector<Range> waiting_;
  std::vector<double> block_low_;  // per block of kBlockSize positions, bounds of its values
  std::vector<double> block_high_;
};

// Sorts list[left..right] as the quicksort would, skipping every range that starts at or after
// `limit`.
void Rank(std::vector<WordProbability>& list, int32_t left, int32_t right, int32_t limit) {
  left = std::max(left, 0);
  right = std::min(right, static_cast<int32_t>(list.size()) - 1);
  if (right <= left || left >= limit) return;
  Ranker(list, left, right, limit).Run();
}

}  // namespace

void SortWordProbabilities(std::vector<WordProbability>& list, int32_t left, int32_t right) {
  Rank(list, left, right, std::numeric_limits<int32_t>::max());
}

void RankTopWordProbabilities(std::vector<WordProbability>& list, int32_t count) {
  Rank(list, 0, static_cast<int32_t>(list.size()) - 1, count);
}

}  // namespace torvane
