// The engine's command line: a task flag ("-est", "-estc", "-inf") and options with values.
#ifndef TORVANE_RUN_OPTIONS_H_
#define TORVANE_RUN_OPTIONS_H_

#include <span>
#include <string>

#include "engine/topic_model.h"

namespace torvane {

// Reads the entries of `argv` (all of them, entry 0 included: it is the task flag of a
// synthesised command line) into `model`'s task and settings, with the defaults that depend on
// the task; for "-estc" and "-inf" it also reads the saved model's parameter file. Returns 0,
// or 1 after printing one message. An option that takes a value and stands last has no value
// and counts as not given.
int ParseOptions(std::span<const std::string> argv, TopicModel& model);

}  // namespace torvane

#endif  // TORVANE_RUN_OPTIONS_H_
