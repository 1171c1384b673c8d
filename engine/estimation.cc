#include "engine/sampler.h"

namespace torvane {

int InitEstimation(TopicModel&) { return 1; }
int InitContinuation(TopicModel&) { return 1; }
int RunEstimation(TopicModel&) { return 1; }
int32_t SampleToken(TopicModel&, int32_t, int32_t) { return 0; }
void ComputeTheta(TopicModel&) {}
void ComputePhi(TopicModel&) {}

}  // namespace torvane
