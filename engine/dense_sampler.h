// The dense sampler on one thread: K weights per token through the dense kernel, one 15-bit
// draw of the run's generator per token, documents and tokens in order. The sampler of the
// defaults, whose runs every earlier saved model was made with. Internal to the engine.
#ifndef TORVANE_ENGINE_DENSE_SAMPLER_H_
#define TORVANE_ENGINE_DENSE_SAMPLER_H_

#include <optional>

#include "engine/dense_kernel.h"
#include "engine/random.h"
#include "engine/sampler.h"
#include "engine/sampler_tables.h"
#include "util/table.h"

namespace torvane::internal {

class DenseSampler final : public Sampler {
 public:
  // Throws std::bad_alloc.
  DenseSampler(SamplerTables tables, RandomSource& random);
  ~DenseSampler() override;

  void Sweep() override;
  // Inference: the new rows and totals hold the new counts alone again (see MergedCounts).
  void SyncTables() override { merged_.reset(); }

 private:
  // While it lives, every own word row holds its trained row plus its new counts and the own
  // totals hold the trained plus the new totals, so that an inference token's weights read one
  // row, as in estimation. The weights are the same to the bit as over two rows: the merge
  // needs counts_add_in_int32, under which the two-row form adds the word counts as 32-bit
  // integers too, and a merged total converts to the double that the two-row form adds up from
  // the two totals (both sums are exact).
  class MergedCounts {
   public:
    explicit MergedCounts(const SamplerTables& tables);
    ~MergedCounts();
    MergedCounts(const MergedCounts&) = delete;
    MergedCounts& operator=(const MergedCounts&) = delete;
    bool active() const { return active_; }

   private:
    template <int kSign>
    void AddTrainedCounts();
    const SamplerTables& tables_;
    bool active_ = false;
  };

  // The kernel over the own rows only (estimation, or inference over merged rows), or over the
  // own and the trained rows.
  void KernelSweep(bool two_rows);
  void LiteralSweep();

  SamplerTables tables_;
  RandomSource& random_;
  AlignedVector<double> scratch_;  // K: the document's factors, or the running sums
  std::optional<MergedCounts> merged_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_DENSE_SAMPLER_H_
