// The dense sampler's weights (K per token) with the sweep shared out by a BlockPlan, and draws
// of 53 bits from one stream per part. Serves -nthreads above 1 with the dense sampler, and the
// sparse sampler's requests whose priors do not allow its bucket split. Internal to the engine.
#ifndef TORVANE_ENGINE_PARALLEL_DENSE_H_
#define TORVANE_ENGINE_PARALLEL_DENSE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/parallel_plan.h"
#include "engine/parallel_pool.h"
#include "engine/random.h"

namespace torvane::internal {

// The topic of a draw `uniform` in [0, 1) under the running sums sums[0..K-1]: the smallest k
// with uniform * sums[K-1] < sums[k]. `weights_nonnegative` allows the bisection. A total that
// is not a positive finite number gives the uniform topic of the same draw; the result always
// lies in 0..K-1.
int32_t TopicFromSums53(const double* sums, int32_t topic_count, double uniform,
                        bool weights_nonnegative);

class DenseBlockChain {
 public:
  // Throws std::bad_alloc, or std::system_error when a thread cannot start.
  DenseBlockChain(ChainTables tables, int32_t parts);
  ~DenseBlockChain();

  // One sweep over every token; every table is current when it returns. The stream of every
  // part is seeded from Random64 first, on the caller's thread.
  void Sweep();

 private:
  struct alignas(64) Part {
    AlignedVector<int32_t> totals;  // K: this part's copy of the own topic totals
    AlignedVector<double> sums;     // K: running sums of the weights
    RandomStream stream;
  };

  void SampleBlock(Part& part, int32_t shard, int32_t group);
  void MergeTotals();

  ChainTables tables_;
  BlockPlan plan_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<Part> parts_;
  bool weights_nonnegative_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_PARALLEL_DENSE_H_
