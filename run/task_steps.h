// Steps the tasks share. Internal to run/.
#ifndef TORVANE_RUN_TASK_STEPS_H_
#define TORVANE_RUN_TASK_STEPS_H_

#include <cstdint>

#include "run/run.h"

namespace torvane::internal {

// "assignmetn" is the message users and their scripts have always seen; it stays as it is.
inline constexpr char kFailLoadModel[] = "Fail to load word-topic assignmetn file of the model!\n";

// Reports a finished iteration (`done` of the run's niters) to the run's watcher; true when it
// asked the run to stop.
bool StopAfterIteration(const TaskRun& run, int32_t done);

// The saved model's parameter file, read into the model after a save that a killed process left
// half renamed is finished, so the model read is whole. 0, or 1 after the file's open failure.
int ReadSavedParams(TaskRun& run);

// Loads the saved model `model_name` of the folder and counts its assignments into the trained
// state. 0, or 1 after the loader's message and kFailLoadModel. Throws std::bad_alloc or
// std::length_error as CountState::Size; `*memory_message` then names what was being read.
int LoadTrainedModel(TaskRun& run, const char** memory_message);

}  // namespace torvane::internal

#endif  // TORVANE_RUN_TASK_STEPS_H_
