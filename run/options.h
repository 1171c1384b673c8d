// The engine's command line: a task flag ("-est", "-estc", "-inf") and options with values.
#ifndef TORVANE_RUN_OPTIONS_H_
#define TORVANE_RUN_OPTIONS_H_

#include <span>
#include <string>

#include "run/settings.h"

namespace torvane {

// Reads the entries of `argv` (all of them, entry 0 included: it is the task flag of a
// synthesised command line) into `settings`, with the defaults that depend on the task (alpha
// 50 / ntopics for "-est", 20 iterations for "-inf"). It only parses: the saved model's files
// are read by the task's set-up.
//
// A value is never taken for an option; the last of repeated options wins. An option that takes
// a value and stands last has no value and counts as not given. "-seed N" (N a whole number
// 0..4294967295) sets `settings.seed`.
//
// Returns 0 on success. Returns 1 after printing exactly one message: a missing task or
// required setting, or an unusable value (settings untouched in these cases). For "-est" with a
// "/" in the data file it prints "dir = ...\n" and "dfile = ...\n" and succeeds.
int ParseOptions(std::span<const std::string> argv, Settings& settings);

}  // namespace torvane

#endif  // TORVANE_RUN_OPTIONS_H_
