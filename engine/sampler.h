// The samplers behind -sampler and -nthreads: one interface, and the one place that builds a
// sampler from the settings. A sampler sweeps the tokens of one count state (the training
// corpus's, or the new documents' against the trained state, which it only reads).
#ifndef TORVANE_ENGINE_SAMPLER_H_
#define TORVANE_ENGINE_SAMPLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/count_state.h"
#include "engine/random.h"
#include "engine/topic_model.h"

namespace torvane {

// Which sampler sweeps the tokens (the command line's "-sampler").
enum SamplerKind : int32_t {
  kSamplerDense = 0,   // "dense": K weights per token, the 15-bit draw of saved runs
  kSamplerSparse = 1,  // "sparse": the same conditional split into three buckets, 53-bit draws
  kSamplerMh = 2,      // "mh": Metropolis-Hastings steps with O(1) proposals, 53-bit draws
};

// The kind of the sampler called `name` on the command line ("dense", "sparse", "mh"); empty for
// a name no sampler has.
std::optional<int32_t> SamplerKindNamed(std::string_view name);

// The samplers' names for a message: "dense, sparse or mh".
std::string SamplerNamesText();

// What the command line chooses of a sampler.
struct SamplerSettings {
  int32_t kind = kSamplerDense;
  int32_t threads = 1;  // threads that share a sweep ("-nthreads")
};

// Whether the sampler of `settings` sweeps a state with dense document rows: the set-ups size
// the count state by it. A sampler built over a state without them that turns out to need them
// (the dense weights some samplers fall back on for priors they cannot take) counts them then.
DocumentRows DocumentRowsFor(const SamplerSettings& settings);

class Sampler {
 public:
  virtual ~Sampler() = default;

  // One sweep over every token.
  virtual void Sweep() = 0;

  // Brings the model's count state (topics and tables) up to date with the sweeps so far, which
  // a sampler may keep in a form of its own while it sweeps. Needed before the state is read (a
  // save, a likelihood, the end of the run); the next Sweep goes on from it.
  virtual void SyncTables() = 0;
};

// Builds the sampler of `settings` over the training corpus of a set-up model (estimation), or
// over its new documents (inference), drawing from `random`, which must outlive it. 0 with
// *sampler set; 1 after one line ("Not enough memory for the sampler: ...",
// "Cannot start <n> threads: ...") when it cannot be built, the model unchanged.
int MakeEstimationSampler(TopicModel& model, const SamplerSettings& settings, RandomSource& random,
                          std::unique_ptr<Sampler>* sampler);
int MakeInferenceSampler(TopicModel& model, const SamplerSettings& settings, RandomSource& random,
                         std::unique_ptr<Sampler>* sampler);

}  // namespace torvane

#endif  // TORVANE_ENGINE_SAMPLER_H_
