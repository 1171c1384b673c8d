// The one place that names the samplers and builds them from the settings: a new sampler is
// one class, one row of kSamplerNames and one case of Build (and its SamplerKind value).
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/dense_sampler.h"
#include "engine/mh_sampler.h"
#include "engine/parallel_dense.h"
#include "engine/sampler.h"
#include "engine/sampler_tables.h"
#include "engine/sparse_sampler.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

using internal::SamplerTables;

struct SamplerName {
  std::string_view name;
  int32_t kind;
  // kNone: the sampler counts a document's topics when it visits it and needs no dense rows.
  DocumentRows rows;
};

constexpr SamplerName kSamplerNames[] = {
    {"dense", kSamplerDense, DocumentRows::kDense},
    {"sparse", kSamplerSparse, DocumentRows::kNone},
    {"mh", kSamplerMh, DocumentRows::kNone},
};

// The dense weights read and write document rows.
std::unique_ptr<Sampler> DenseBlock(SamplerTables tables, int32_t threads, bool wide_draws,
                                    RandomSource& random) {
  internal::EnsureDocumentRows(tables);
  return std::make_unique<internal::DenseBlockSampler>(std::move(tables), threads, wide_draws,
                                                       random);
}

std::unique_ptr<Sampler> Build(SamplerTables tables, const SamplerSettings& settings,
                               RandomSource& random) {
  const int32_t threads = settings.threads > 1 ? settings.threads : 1;
  switch (settings.kind) {
    case kSamplerSparse:
      // Priors of 0 or below, which a parameter file can hold, leave no bucket split: such a
      // sparse run takes the dense weights with the same 53-bit draws, which handle them as
      // the dense sampler does.
      if (internal::SparsePriorsUsable(tables)) {
        return std::make_unique<internal::SparseSampler>(std::move(tables), threads, random);
      }
      return DenseBlock(std::move(tables), threads, true, random);
    case kSamplerMh:
      // Its proposals need both priors above 0; otherwise the dense weights serve, as for the
      // sparse sampler.
      if (internal::MhPriorsUsable(tables)) {
        // A per-topic prior reaches it as its K values.
        std::vector<double> alpha;
        if (tables.topic_alpha != nullptr) {
          alpha.assign(tables.topic_alpha, tables.topic_alpha + tables.topic_count);
        }
        return std::make_unique<internal::MhSampler>(std::move(tables), threads, random,
                                                     std::move(alpha));
      }
      return DenseBlock(std::move(tables), threads, true, random);
    case kSamplerDense:
    default:
      if (threads == 1) {
        internal::EnsureDocumentRows(tables);
        return std::make_unique<internal::DenseSampler>(std::move(tables), random);
      }
      return DenseBlock(std::move(tables), threads, false, random);
  }
}

int Make(SamplerTables (*gather)(TopicModel&), TopicModel& model, const SamplerSettings& settings,
         RandomSource& random, std::unique_ptr<Sampler>* sampler) {
  sampler->reset();
  try {
    *sampler = Build(gather(model), settings, random);
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory for the sampler: use fewer threads or the dense sampler!\n");
    return 1;
  } catch (const std::length_error&) {
    Emit("Not enough memory for the sampler: use fewer threads or the dense sampler!\n");
    return 1;
  } catch (const std::system_error& error) {
    const int32_t threads = settings.threads > 1 ? settings.threads : 1;
    Emit("Cannot start " + IntText(threads) + " threads: " + error.what() + "!\n");
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<int32_t> SamplerKindNamed(std::string_view name) {
  for (const SamplerName& entry : kSamplerNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

DocumentRows DocumentRowsFor(const SamplerSettings& settings) {
  for (const SamplerName& entry : kSamplerNames) {
    if (entry.kind == settings.kind) return entry.rows;
  }
  return DocumentRows::kDense;
}

std::string SamplerNamesText() {
  std::string text;
  const size_t count = std::size(kSamplerNames);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += kSamplerNames[i].name;
  }
  return text;
}

int MakeEstimationSampler(TopicModel& model, const SamplerSettings& settings, RandomSource& random,
                          std::unique_ptr<Sampler>* sampler) {
  return Make(internal::EstimationTables, model, settings, random, sampler);
}

int MakeInferenceSampler(TopicModel& model, const SamplerSettings& settings, RandomSource& random,
                         std::unique_ptr<Sampler>* sampler) {
  return Make(internal::InferenceTables, model, settings, random, sampler);
}

}  // namespace torvane
