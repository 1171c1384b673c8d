// Task set-up and the collapsed Gibbs samplers for estimation and for inference.
#ifndef TORVANE_ENGINE_SAMPLER_H_
#define TORVANE_ENGINE_SAMPLER_H_

#include <cstdint>

#include "engine/topic_model.h"

namespace torvane {

// Set-up of a new estimation: reads dir + dfile (writing the word map), seeds the generator and
// draws a random initial topic for every token. 0 on success; 1 after the reader's message and
// "Fail to read training data!\n".
int InitEstimation(TopicModel& model);

// Set-up of a continued estimation: loads the saved model `model_name` and rebuilds the counts.
// 0 on success; 1 after the loader's message and
// "Fail to load word-topic assignmetn file of the model!\n".
int InitContinuation(TopicModel& model);

// Runs `niters` sweeps from iteration liter + 1, saving every `savestep` iterations and as
// "model-final" at the end. Returns the final save's result (0 or 1).
int RunEstimation(TopicModel& model);

// Draws a new topic for token n of training document m; the token is already counted under
// it when this returns. The caller stores it in assignments[m][n].
int32_t SampleToken(TopicModel& model, int32_t m, int32_t n);

void ComputeTheta(TopicModel& model);
void ComputePhi(TopicModel& model);

// Set-up of inference: loads the saved model, reads the new data against its word map, seeds
// the generator and draws initial topics for the new tokens. 0 on success; 1 after the loader's
// or reader's message and "Fail to load word-topic assignmetn file of the model!\n" or
// "Fail to read new data!\n".
int InitInference(TopicModel& model);

// Runs `niters` sweeps over the new tokens and saves the result under dfile. Returns the save's
// result (0 or 1).
int RunInference(TopicModel& model);

int32_t SampleNewToken(TopicModel& model, int32_t m, int32_t n);
void ComputeNewTheta(TopicModel& model);
void ComputeNewPhi(TopicModel& model);

}  // namespace torvane

#endif  // TORVANE_ENGINE_SAMPLER_H_
