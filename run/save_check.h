// A check before sampling that the run's saves can create their files, so that a run into a
// folder it cannot write fails at once instead of after its last iteration.
#ifndef TORVANE_RUN_SAVE_CHECK_H_
#define TORVANE_RUN_SAVE_CHECK_H_

#include "run/run.h"

namespace torvane {

// Creates and removes a temporary beside the first file the run's task will save, as
// the save itself would: the first intermediate model of an estimation (else "model-final"), or
// the inference result named after the data file; and that no file of the run's last save
// (model-final, or the inference result) has a directory, FIFO or symlink in its place. 0 when that
// worked (or there is no task); 1 after the save's own message, "Cannot open file <path> to
// save!\n". No model file changes.
int CheckSavesPossible(const TaskRun& run);

}  // namespace torvane

#endif  // TORVANE_RUN_SAVE_CHECK_H_
