// Walker's alias method in Vose's form: a discrete distribution over n outcomes laid out in n
// slots, built in O(n), from which one 64-bit number draws an outcome in O(1). Internal to the
// engine.
#ifndef TORVANE_ENGINE_ALIAS_TABLE_H_
#define TORVANE_ENGINE_ALIAS_TABLE_H_

#include <cstdint>
#include <vector>

namespace torvane::internal {

// One slot: the slot's own outcome with chance cut / 2^64 of a draw that lands here, its alias
// otherwise. A slot that keeps its own outcome always has alias == outcome, so the cut of such
// a slot need not reach 2^64.
struct AliasSlot {
  uint64_t cut;
  int32_t outcome;
  int32_t alias;
};

// The outcome of the 64-bit number r: the high half of r * n picks the slot, the low half,
// uniform over the 2^64 / n numbers that pick it, decides between its outcome and its alias.
inline int32_t AliasDraw(const AliasSlot* slots, int32_t n, uint64_t r) {
  const unsigned __int128 product = static_cast<unsigned __int128>(r) * static_cast<uint32_t>(n);
  const AliasSlot& slot = slots[static_cast<uint64_t>(product >> 64)];
  return static_cast<uint64_t>(product) < slot.cut ? slot.outcome : slot.alias;
}

// Lays out outcomes[i] with weight weights[i] (i < n, n >= 1; weights at least 0 with a
// positive finite sum) in slots[0..n-1]. `small` and `large` are scratch, resized as needed, so
// that a caller building many tables allocates them once. Returns the sum of the weights.
double BuildAliasSlots(const double* weights, const int32_t* outcomes, int32_t n, AliasSlot* slots,
                       std::vector<int32_t>& small, std::vector<int32_t>& large,
                       std::vector<double>& scaled);

// The chance that AliasDraw picks each of the outcomes 0..outcome_count-1, read back from the
// slots (for tests).
std::vector<double> AliasChances(const AliasSlot* slots, int32_t n, int32_t outcome_count);

// A table that owns its slots, over the outcomes 0..n-1.
class AliasTable {
 public:
  AliasTable() = default;
  // weights.size() >= 1, weights at least 0, with a positive finite sum.
  explicit AliasTable(const std::vector<double>& weights);

  int32_t Draw(uint64_t r) const {
    return AliasDraw(slots_.data(), static_cast<int32_t>(slots_.size()), r);
  }
  const std::vector<AliasSlot>& slots() const { return slots_; }

 private:
  std::vector<AliasSlot> slots_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_ALIAS_TABLE_H_
