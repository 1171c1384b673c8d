// One run of the engine, as the dialog's Run button and torvane-cli both perform it.
#ifndef TORVANE_RUN_RUN_SEQUENCE_H_
#define TORVANE_RUN_RUN_SEQUENCE_H_

#include <span>
#include <string>

#include "engine/topic_model.h"

namespace torvane {

// Resets `model` to its defaults, parses `argv` into it and runs the set-up of the task the
// parser chose. True when both succeeded and the sampling loop may run; false after the
// failure's messages.
bool PrepareTask(std::span<const std::string> argv, TopicModel& model);

// Runs the sampling loop of `model.task` (estimation for "-est" and "-estc", inference for
// "-inf") and returns its final save's result: 0 or 1 (1 also when there is no task).
int RunTask(TopicModel& model);

}  // namespace torvane

#endif  // TORVANE_RUN_RUN_SEQUENCE_H_
