#include "engine/parallel_chain.h"

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "engine/mh_sampler.h"
#include "engine/parallel_dense.h"
#include "engine/sparse_sampler.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane::internal {

SamplingChain::SamplingChain() = default;
SamplingChain::~SamplingChain() = default;

int SamplingChain::Make(TopicModel& model, bool inference, std::unique_ptr<SamplingChain>* chain) {
  chain->reset();
  const int32_t parts = model.nthreads > 1 ? model.nthreads : 1;
  const bool sparse = model.sampler == kSamplerSparse;
  const bool mh = model.sampler == kSamplerMh;
  if (!sparse && !mh && parts == 1) return 0;
  try {
    ChainTables tables = inference ? InferenceTables(model) : EstimationTables(model);
    std::unique_ptr<SamplingChain> made(new SamplingChain());
    // Priors of 0 or below, which a parameter file can hold, leave no bucket split: such a
    // sparse run takes the dense weights with the same 53-bit draws, which handle them as the
    // dense sampler does.
    // The same holds for the Metropolis-Hastings proposals, which need both priors above 0.
    if (sparse && SparsePriorsUsable(tables)) {
      made->sparse_ = std::make_unique<SparseChain>(std::move(tables), parts);
    } else if (mh && MhPriorsUsable(tables)) {
      made->mh_ = std::make_unique<MhChain>(std::move(tables), parts);
    } else {
      made->dense_ = std::make_unique<DenseBlockChain>(std::move(tables), parts, sparse || mh);
    }
    *chain = std::move(made);
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory for the sampler: use fewer threads or the dense sampler!\n");
    return 1;
  } catch (const std::length_error&) {
    Emit("Not enough memory for the sampler: use fewer threads or the dense sampler!\n");
    return 1;
  } catch (const std::system_error& error) {
    Emit("Cannot start " + IntText(parts) + " threads: " + error.what() + "!\n");
    return 1;
  }
  return 0;
}

int SamplingChain::ForEstimation(TopicModel& model, std::unique_ptr<SamplingChain>* chain) {
  return Make(model, false, chain);
}

int SamplingChain::ForInference(TopicModel& model, std::unique_ptr<SamplingChain>* chain) {
  return Make(model, true, chain);
}

void SamplingChain::Sweep() {
  if (mh_) {
    mh_->Sweep();
  } else if (sparse_) {
    sparse_->Sweep();
  } else {
    dense_->Sweep();
  }
}

void SamplingChain::SyncModel() {
  if (mh_) {
    mh_->SyncTables();
  } else if (sparse_) {
    sparse_->SyncTables();
  } else {
    dense_->SyncTables();
  }
}

}  // namespace torvane::internal
