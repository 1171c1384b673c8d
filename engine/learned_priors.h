// Learning the priors during estimation (-optimize N, -burnin B): after iteration B, every N
// iterations, alpha (one value per topic) and beta are refitted to the trained counts by the
// fixed point of engine/prior_fit.
#ifndef TORVANE_ENGINE_LEARNED_PRIORS_H_
#define TORVANE_ENGINE_LEARNED_PRIORS_H_

#include <cstdint>
#include <string>

#include "engine/prior_fit.h"
#include "engine/topic_model.h"

namespace torvane {

// True when iteration `iteration` (numbered as the run numbers them, so a continued run keeps
// the schedule of an uninterrupted one) ends with an update: optimize above 0, the iteration
// past burnin and a multiple of optimize.
bool PriorUpdateDue(int32_t iteration, int32_t optimize, int32_t burnin);

// Refits topic_alpha (K values; alpha becomes their mean) and beta to the trained counts, which
// must match the assignments (a sampler that keeps its own form syncs first). Starts from the
// current values. Throws std::bad_alloc when the histograms do not fit in memory.
void UpdatePriors(TopicModel& model);

// UpdatePriors in its steps, for a run whose counts are spread over several processes: the
// histograms of this model's documents (summed over the processes before the fit), those of its
// word-topic table and topic totals, and the fit of the model's priors to histograms. Throw
// std::bad_alloc when memory is short.
DocumentTopicHistograms DocumentTopicHistogramsOf(const TopicModel& model);
TopicWordHistograms TopicWordHistogramsOf(const TopicModel& model);
void FitPriors(const DocumentTopicHistograms& documents, const TopicWordHistograms& words,
               TopicModel& model);

// The line a run prints after an update: "Priors at iteration <n>: sum of alpha <a>, beta <b>\n",
// both with six decimals.
std::string PriorUpdateLine(const TopicModel& model, int32_t iteration);

}  // namespace torvane

#endif  // TORVANE_ENGINE_LEARNED_PRIORS_H_
