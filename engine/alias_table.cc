/*
 * Turns weights into alias slots and reads the resulting chances back. BuildAliasSlots scales the
 * weights to average 1, then pairs each entry below 1 with one that has excess, so every slot ends
 * up with at most two outcomes. AliasTable runs it once over the outcomes 0..n-1, with scratch
 * lists of its own.
 */
#include "engine/alias_table.h"

#include <cstddef>
#include <limits>

namespace torvane::internal {
namespace {

constexpr double kTwo64 = 0x1.0p64;

// A chance of 0.25 gives 2^62. Converting a double of 2^64 or more to uint64_t is undefined, hence
// the clamp; the negated test sends NaN to 0 as well.
uint64_t CutOf(double chance) {
  const double scaled = chance * kTwo64;
  if (!(scaled > 0.0)) return 0;
  if (scaled >= kTwo64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(scaled);
}

}  // namespace

double BuildAliasSlots(const double* weights, const int32_t* outcomes, int32_t n, AliasSlot* slots,
                       std::vector<int32_t>& small, std::vector<int32_t>& large,
                       std::vector<double>& scaled) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += weights[i];
  const size_t count = static_cast<size_t>(n);
  // Never shrinks, so entries past n may be left from an earlier, larger table; only the first n
  // are used.
  if (scaled.size() < count) scaled.resize(count);
  small.clear();
  large.clear();
  const double scale = static_cast<double>(n) / sum;
  for (int32_t i = 0; i < n; ++i) {
    scaled[static_cast<size_t>(i)] = weights[i] * scale;
    (scaled[static_cast<size_t>(i)] < 1.0 ? small : large).push_back(i);
    // Each slot starts as its own alias, so one that is never paired is already complete.
    slots[i] = {std::numeric_limits<uint64_t>::max(), outcomes[i], outcomes[i]};
  }
  // Vose: a slot of less than its share is topped up from one of more, which gives up the
  // difference and is sorted again by what it has left.
  while (!small.empty() && !large.empty()) {
    const int32_t s = small.back();
    small.pop_back();
    const int32_t l = large.back();
    slots[s].cut = CutOf(scaled[static_cast<size_t>(s)]);
    slots[s].alias = outcomes[l];
    double& left = scaled[static_cast<size_t>(l)];
    // Weights {1, 3} scale to 0.5 and 1.5: slot 0 gets cut 2^63 and alias 1, and slot 1 is left
    // with exactly 1.0, so it stays on `large`.
    left = (left + scaled[static_cast<size_t>(s)]) - 1.0;
    if (left < 1.0) {
      large.pop_back();
      small.push_back(l);
    }
  }
  // What remains on either list holds its share up to rounding and keeps its own outcome.
  return sum;
}

std::vector<double> AliasChances(const AliasSlot* slots, int32_t n, int32_t outcome_count) {
  std::vector<double> chances(static_cast<size_t>(outcome_count), 0.0);
  for (int32_t i = 0; i < n; ++i) {
    const double own = static_cast<double>(slots[i].cut) / kTwo64;
    // The cut has no effect here: both results of the draw are the same outcome, which gets the
    // slot's full 1/n.
    if (slots[i].alias == slots[i].outcome) {
      chances[static_cast<size_t>(slots[i].outcome)] += 1.0 / n;
    } else {
      chances[static_cast<size_t>(slots[i].outcome)] += own / n;
      chances[static_cast<size_t>(slots[i].alias)] += (1.0 - own) / n;
    }
  }
  return chances;
}

AliasTable::AliasTable(const std::vector<double>& weights) {
  const int32_t n = static_cast<int32_t>(weights.size());
  std::vector<int32_t> outcomes(weights.size());
  for (int32_t i = 0; i < n; ++i) outcomes[static_cast<size_t>(i)] = i;
  slots_.resize(weights.size());
  std::vector<int32_t> small;
  std::vector<int32_t> large;
  std::vector<double> scaled;
  BuildAliasSlots(weights.data(), outcomes.data(), n, slots_.data(), small, large, scaled);
}

}  // namespace torvane::internal
