// How well a model explains its text, for watching a run converge and comparing models.
#ifndef TORVANE_ENGINE_LIKELIHOOD_MODEL_H_
#define TORVANE_ENGINE_LIKELIHOOD_MODEL_H_

#include <cstdint>
#include <optional>

#include "engine/topic_model.h"

namespace torvane {

// The collapsed joint log-likelihood log p(w, z) of the training corpus under its current
// assignments, divided by the number of tokens:
//   log p(w | z) = K [lgamma(V b) - V lgamma(b)] + sum_k [sum_w lgamma(n_wk + b) - lgamma(n_k + V
//   b)] log p(z)     = M [lgamma(K a) - K lgamma(a)] + sum_m [sum_k lgamma(n_mk + a) - lgamma(n_m +
//   K a)]
// from the trained count tables, which must match the assignments. Empty when the corpus has
// no tokens. Priors of 0 or below give an infinity or not a number.
std::optional<double> TrainingLogLikelihoodPerToken(const TopicModel& model);

// The held-out log-likelihood of the new documents, sum over their tokens of
// log sum_k theta'[m][k] phi[k][w], divided by the number of new tokens, with phi from the
// trained counts only, (n_wk + b) / (n_k + V b), and theta' from the new document counts,
// (n'_mk + a) / (n'_m + K a). Empty when the new documents have no tokens.
std::optional<double> HeldOutLogLikelihoodPerToken(const TopicModel& model);

// Prints "Log-likelihood per token at iteration <iteration>: <value>\n" (value as "%f"), or
// nothing when there are no tokens, and returns the value printed.
std::optional<double> EmitTrainingLogLikelihood(const TopicModel& model, int32_t iteration);

// Prints "Held-out log-likelihood per token at iteration <iteration>: <value>\n", or nothing
// when the new documents have no tokens, and returns the value printed.
std::optional<double> EmitHeldOutLogLikelihood(const TopicModel& model, int32_t iteration);

}  // namespace torvane

#endif  // TORVANE_ENGINE_LIKELIHOOD_MODEL_H_
