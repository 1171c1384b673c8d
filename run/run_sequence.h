// One run of the engine, as the dialog's Run button and torvane-cli both perform it.
#ifndef TORVANE_RUN_RUN_SEQUENCE_H_
#define TORVANE_RUN_RUN_SEQUENCE_H_

#include <span>
#include <string>

#include "run/run.h"

namespace torvane {

// Resets `run` (its generator, sink and control stay), parses `argv` into its settings, runs
// the set-up of the task the parser chose and checks that its saves can create files in their
// folder. True when all succeeded and the sampling loop may run; false after the failure's
// messages (a failed set-up leaves the model as far as it got; the next reset clears it).
// Memory exhaustion while setting up is reported as "Not enough memory to set up the run!\n"
// and is a failure like any other. The messages go to the run's sink.
bool PrepareTask(std::span<const std::string> argv, TaskRun& run);

// Runs the sampling loop of the run's task (estimation for "-est" and "-estc", inference for
// "-inf") and returns its final save's result: 0 or 1 (1 also when there is no task, and after
// "Not enough memory to run the sampler!\n").
int RunTask(TaskRun& run);

}  // namespace torvane

#endif  // TORVANE_RUN_RUN_SEQUENCE_H_
