// The document-topic prior as the samplers see it: one value per topic (the model's
// topic_alpha, learned or read from a saved model), or one value for every topic. Equal values
// take the symmetric path, so a model whose topics all have the same prior draws exactly what
// the scalar prior always drew. Internal to the engine.
#ifndef TORVANE_ENGINE_TOPIC_PRIOR_H_
#define TORVANE_ENGINE_TOPIC_PRIOR_H_

#include <algorithm>
#include <cstdint>
#include <vector>

namespace torvane::internal {

// True when `topic_alpha` holds `topics` values and they are not all the same.
inline bool AlphaDiffers(const std::vector<double>& topic_alpha, int32_t topics) {
  if (topics <= 0 || topic_alpha.size() != static_cast<size_t>(topics)) return false;
  return std::any_of(topic_alpha.begin(), topic_alpha.end(),
                     [&](double value) { return value != topic_alpha[0]; });
}

// The K values when they differ; null when every topic has the same prior.
inline const double* AsymmetricAlpha(const std::vector<double>& topic_alpha, int32_t topics) {
  return AlphaDiffers(topic_alpha, topics) ? topic_alpha.data() : nullptr;
}

// The prior of every topic when they are all the same: the common value of `topic_alpha` when
// it holds K values, else `alpha`. With differing values, their mean.
inline double CommonAlpha(const std::vector<double>& topic_alpha, double alpha, int32_t topics) {
  if (topics <= 0 || topic_alpha.size() != static_cast<size_t>(topics)) return alpha;
  if (!AlphaDiffers(topic_alpha, topics)) return topic_alpha[0];
  double sum = 0.0;
  for (double value : topic_alpha) sum += value;
  return sum / topics;
}

// The sum of the prior over the topics: K times the common value when they are all the same (the
// product every saved run was made with, which a sum of K equal terms can miss by a rounding),
// else the sum of the K values.
inline double AlphaSum(const std::vector<double>& topic_alpha, double alpha, int32_t topics) {
  if (!AlphaDiffers(topic_alpha, topics)) return topics * CommonAlpha(topic_alpha, alpha, topics);
  double sum = 0.0;
  for (double value : topic_alpha) sum += value;
  return sum;
}

// The same over the samplers' form of the prior: `alpha` for every topic when `topic_alpha` is
// null, else its K values.
inline double AlphaSum(double alpha, const double* topic_alpha, int32_t topics) {
  if (topic_alpha == nullptr) return topics * alpha;
  double sum = 0.0;
  for (int32_t k = 0; k < topics; ++k) sum += topic_alpha[k];
  return sum;
}
inline double LeastAlpha(double alpha, const double* topic_alpha, int32_t topics) {
  return topic_alpha == nullptr || topics <= 0
             ? alpha
             : *std::min_element(topic_alpha, topic_alpha + topics);
}
inline double MostAlpha(double alpha, const double* topic_alpha, int32_t topics) {
  return topic_alpha == nullptr || topics <= 0
             ? alpha
             : *std::max_element(topic_alpha, topic_alpha + topics);
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_TOPIC_PRIOR_H_
