// Warnings: a note to the user about input that the run goes on with (an unknown option, a data
// file with more lines than it claims). They go to standard error, apart from the progress and
// error lines of util/output.h, so standard output and the exit status stay as they are.
#ifndef TORVANE_UTIL_WARNING_H_
#define TORVANE_UTIL_WARNING_H_

#include <string_view>

#include "util/output.h"

namespace torvane {

// Installs `sink` for every warning of the process and returns the one it replaces. An empty
// function restores the default: "warning: " and the text on standard error.
MessageSink SetWarningSink(MessageSink sink);

// Sends `text` (one line ending in '\n', without a "warning:" prefix) to the warning sink.
void Warn(std::string_view text);

}  // namespace torvane

#endif  // TORVANE_UTIL_WARNING_H_
