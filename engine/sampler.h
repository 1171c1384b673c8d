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
// "model-final" at the end. Returns the final save's result (0 or 1). After every iteration
// (and its save) model.control, when set, hears of it; a stop request seen then ends the run
// with "Stopped at iteration <n>; the final model was not saved.\n" and 1, liter = n.
int RunEstimation(TopicModel& model);

// Draws a new topic for token n of training document m with one draw of the generator; the
// token is already counted under it when this returns. The caller stores it in
// assignments[m][n]. When the priors make the total weight 0, infinite or not a number, the
// topic is the uniform one of the same draw, so the result always lies in 0..ntopics-1.
int32_t SampleToken(TopicModel& model, int32_t m, int32_t n);

// Fill theta (M x K) and phi (K x V), sizing them, from the counts. The loops do not call
// them: a save computes the same rows from the counts while theta and phi are empty, and
// writes the tables as they stand once these have filled them.
void ComputeTheta(TopicModel& model);
void ComputePhi(TopicModel& model);

// Set-up of inference: loads the saved model, reads the new data against its word map, seeds
// the generator and draws initial topics for the new tokens. 0 on success; 1 after the loader's
// or reader's message and "Fail to load word-topic assignmetn file of the model!\n" or
// "Fail to read new data!\n". A word map holding an id outside the trained model's 0..V-1 is
// a failure of the new data.
int InitInference(TopicModel& model);

// Runs `niters` sweeps over the new tokens and saves the result under dfile. Returns the save's
// result (0 or 1). Watching and stopping as in RunEstimation; a stop prints
// "Stopped at iteration <n>; the inference outputs were not saved.\n" and returns 1.
int RunInference(TopicModel& model);

// As SampleToken for token n of new document m, against the trained counts (only read) and
// the new counts.
int32_t SampleNewToken(TopicModel& model, int32_t m, int32_t n);
// As ComputeTheta and ComputePhi for new_theta (M' x K) and new_phi (K x V').
void ComputeNewTheta(TopicModel& model);
void ComputeNewPhi(TopicModel& model);

}  // namespace torvane

#endif  // TORVANE_ENGINE_SAMPLER_H_
