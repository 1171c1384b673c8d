// The tasks: the set-up of each one (reading its files into the model), the loop of sweeps with
// its saves, likelihood lines and stop requests, and the final save. Every function returns 0
// on success and 1 after its messages.
#ifndef TORVANE_RUN_TASKS_H_
#define TORVANE_RUN_TASKS_H_

#include "run/run.h"

namespace torvane {

// -est: reads dir + dfile (writing the word map), seeds the generator and draws a random
// initial topic for every token. On failure: the reader's message and
// "Fail to read training data!\n".
int SetUpEstimation(TaskRun& run);

// -estc: finishes an interrupted save of the folder, reads the saved model's parameter file,
// loads the model and rebuilds the counts. On failure: the loader's message and
// "Fail to load word-topic assignmetn file of the model!\n".
int SetUpContinuation(TaskRun& run);

// -inf: finishes an interrupted save, loads the saved model, reads the new data against its
// word map, seeds the generator and draws initial topics for the new tokens. On failure: the
// loader's or reader's message and "Fail to load word-topic assignmetn file of the model!\n"
// or "Fail to read new data!\n". A word map holding an id outside the trained model's 0..V-1
// is a failure of the new data.
int SetUpInference(TaskRun& run);

inline constexpr char kFailNewData[] = "Fail to read new data!\n";

// The first steps of SetUpInference, for a caller that reads the new data its own way (an MPI
// job): the saved parameters read under the folder's read lock, which stays in run.read_lock
// for the caller to release once it has read the word map too, then the model loaded and
// counted. 0, or 1 after the loader's message and the load failure line.
int LoadModelForInference(TaskRun& run);

// True when every id of the word map read from `path` names a row of the trained model; false
// after a line naming the first id that does not.
bool WordMapFitsModel(const WordMap& word_map, const std::string& path, const TopicModel& model);

// True after its message when `niters` iterations after `start` would pass the largest
// iteration number (RunEstimation checks it before it samples).
bool IterationsOverflow(int32_t start, int32_t niters);

// Runs `niters` sweeps from iteration liter + 1, saving every `savestep` iterations and as
// "model-final" at the end, and returns the final save's result. After every iteration (and
// its save) run.control, when set, hears of it; a stop request seen then ends the run with
// "Stopped at iteration <n>; the final model was not saved.\n" and 1, liter = n.
int RunEstimation(TaskRun& run);

// Runs `niters` sweeps over the new tokens and saves the result under dfile; returns the
// save's result. Watching and stopping as in RunEstimation; a stop prints
// "Stopped at iteration <n>; the inference outputs were not saved.\n" and returns 1.
int RunInference(TaskRun& run);

}  // namespace torvane

#endif  // TORVANE_RUN_TASKS_H_
