// The choice of sweep behind -sampler and -nthreads. The sequential dense sampler of the
// estimation and inference loops serves the defaults (dense, one thread) and stays draw for draw
// what it always was; every other setting sweeps through a SamplingChain. Internal to the engine.
#ifndef TORVANE_ENGINE_PARALLEL_CHAIN_H_
#define TORVANE_ENGINE_PARALLEL_CHAIN_H_

#include <cstdint>
#include <memory>

#include "engine/parallel_plan.h"
#include "engine/topic_model.h"

namespace torvane::internal {

class MhChain;
class SparseChain;
class DenseBlockChain;

class SamplingChain {
 public:
  // For the training corpus (estimation) or the new documents (inference) of a set-up model.
  // 0 with *chain null: the sequential dense sampler serves the settings. 0 with *chain set:
  // sweep with it. 1 after one line ("Not enough memory for the sampler: ...",
  // "Cannot start <n> threads: ...") when it cannot be built; the model is unchanged.
  static int ForEstimation(TopicModel& model, std::unique_ptr<SamplingChain>* chain);
  static int ForInference(TopicModel& model, std::unique_ptr<SamplingChain>* chain);

  ~SamplingChain();

  // One sweep over every token.
  void Sweep();
  // Brings every count table and the topics of the model up to date with the sweeps so far;
  // needed before they are read (distributions, likelihood, saving, the end of the run).
  void SyncModel();

 private:
  SamplingChain();
  static int Make(TopicModel& model, bool inference, std::unique_ptr<SamplingChain>* chain);

  std::unique_ptr<SparseChain> sparse_;
  std::unique_ptr<DenseBlockChain> dense_;
  std::unique_ptr<MhChain> mh_;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_PARALLEL_CHAIN_H_
