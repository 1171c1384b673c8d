// The dense sampler's weights (K per token) with the sweep shared out by a BlockPlan and one
// random stream per part. Serves -nthreads above 1 with the dense sampler, whose draws keep
// their 15 bits (taken from the part's stream), and the sparse sampler's runs whose priors
// allow no bucket split, which draw with 53 bits. Internal to the engine.
#ifndef TORVANE_ENGINE_PARALLEL_DENSE_H_
#define TORVANE_ENGINE_PARALLEL_DENSE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dense_kernel.h"
#include "engine/parallel_plan.h"
#include "engine/parallel_pool.h"
#include "engine/random.h"
#include "engine/sampler.h"

namespace torvane::internal {

class DenseBlockSampler final : public Sampler {
 public:
  // `wide_draws`: 53-bit draws over the literal-order sums; otherwise 15-bit draws through the
  // dense kernel (or, for priors it does not take, the literal-order sums). With more than one
  // thread the sweep is shared out by a BlockPlan of BlocksForThreads(threads) parts. Throws
  // std::bad_alloc, or std::system_error when a thread cannot start.
  DenseBlockSampler(SamplerTables tables, int32_t threads, bool wide_draws, RandomSource& random);
  ~DenseBlockSampler() override;

  // Every count table is current when it returns; with more than one thread the topics are
  // current only after SyncTables.
  void Sweep() override;

  // Writes the topics from the blocks' tokens (with more than one thread).
  void SyncTables() override;

 private:
  struct alignas(64) Part {
    AlignedVector<int32_t> totals;  // K: this part's copy of the own topic totals
    AlignedVector<double> sums;     // K: running sums of the weights, or the kernel's
                                    // factors of the current document
    RandomStream stream;
  };

  // The kernel's document form over the part's totals, a document at a time.
  void KernelBlock(Part& part, int32_t shard, int32_t group);
  void SampleBlock(Part& part, int32_t shard, int32_t group);

  SamplerTables tables_;
  RandomSource& random_;
  BlockPlan plan_;
  BlockTokens block_tokens_;  // with more than one part
  std::unique_ptr<WorkerPool> pool_;
  std::vector<Part> parts_;
  bool kernel_;  // the dense kernel draws
  DenseTerms kernel_terms_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_PARALLEL_DENSE_H_
