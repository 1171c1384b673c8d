// The engine's command line: a task flag ("-est", "-estc", "-inf") and options with values.
#ifndef TORVANE_RUN_OPTIONS_H_
#define TORVANE_RUN_OPTIONS_H_

#include <span>
#include <string>

#include "engine/topic_model.h"

namespace torvane {

// Reads the entries of `argv` (all of them, entry 0 included: it is the task flag of a
// synthesised command line) into `model`'s task and settings, with the defaults that depend on
// the task (alpha 50 / ntopics for "-est", 20 iterations for "-inf"); for "-estc" and "-inf" it
// then reads the saved model's parameter file dir + model_name + params_suffix.
//
// A value is never taken for an option; the last of repeated options wins. An option that takes
// a value and stands last has no value and counts as not given. "-seed N" (N a whole number
// 0..4294967295) sets `model.seed`.
//
// Returns 0 on success. Returns 1 after printing exactly one message: a missing task or
// required setting, an unusable seed (model untouched in these cases), or the parameter file's
// open failure (task, dir, model name and the given settings already written). For "-est" with
// a "/" in the data file it prints "dir = ...\n" and "dfile = ...\n" and succeeds.
int ParseOptions(std::span<const std::string> argv, TopicModel& model);

}  // namespace torvane

#endif  // TORVANE_RUN_OPTIONS_H_
