// Steps the tasks share. Internal to run/.
#ifndef TORVANE_RUN_TASK_STEPS_H_
#define TORVANE_RUN_TASK_STEPS_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/sampler.h"
#include "run/run.h"

namespace torvane::internal {

// "assignmetn" is the message users and their scripts have always seen; it stays as it is.
inline constexpr char kFailLoadModel[] = "Fail to load word-topic assignmetn file of the model!\n";

// Reports a finished iteration (`done` of the run's niters) to the run's watcher; true when it
// asked the run to stop.
bool StopAfterIteration(const TaskRun& run, int32_t done);

// Hands a printed log-likelihood to the run's watcher.
void NotifyLogLikelihood(const TaskRun& run, const std::optional<double>& value);

// After each completed iteration (once its watcher has heard of it): when the run's control asks
// for a snapshot, clears the request, brings the sampler's tables into the model and hands the
// snapshot to control->on_snapshot. An exception while taking or handing it over is swallowed:
// the snapshot is skipped and the run goes on.
void DeliverRequestedSnapshot(TaskRun& run, int32_t iteration, Sampler& sampler);

// The saved model's parameter file, and its per-topic alpha file when there is one, read into
// the model once the folder is held for reading (run.read_lock: a save a killed process left
// half done is finished first, and no save lands while the model is read), so the model read is
// whole. 0, or 1 after the lock's line, the parameter file's open failure or the alpha file's
// message.
int ReadSavedParams(TaskRun& run);

// Ends the hold ReadSavedParams took on the folder when the set-up that made it returns, so
// that no hold outlives the reading (the run's own saves would wait for it).
struct ReadHold {
  TaskRun& run;
  ~ReadHold() { run.read_lock.Release(); }
};

// Loads the saved model `model_name` of the folder and counts its assignments into the trained
// state, with or without document rows. 0, or 1 after the loader's message and kFailLoadModel.
// Throws std::bad_alloc or std::length_error as CountState::Size; `*memory_message` then names
// what was being read.
int LoadTrainedModel(TaskRun& run, DocumentRows rows, const char** memory_message);

// Runs a set-up step that sizes tables from what it reads and so may run out of memory
// (std::bad_alloc, or std::length_error for a size past the container's limit). Returns the
// step's result; when it ran out, prints `memory_message` and then `caller_line` (both read as
// they stand at that moment, since the step moves them on as it goes) and returns 1.
int FailOnOutOfMemory(const std::function<int()>& step, const char* const& memory_message,
                      const char* const& caller_line);

}  // namespace torvane::internal

#endif  // TORVANE_RUN_TASK_STEPS_H_
