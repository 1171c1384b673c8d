#include "engine/sampler.h"

namespace torvane {

int InitInference(TopicModel&) { return 1; }
int RunInference(TopicModel&) { return 1; }
int32_t SampleNewToken(TopicModel&, int32_t, int32_t) { return 0; }
void ComputeNewTheta(TopicModel&) {}
void ComputeNewPhi(TopicModel&) {}

}  // namespace torvane
