// What the dialog holds of the engine: the task chosen at the last run request, the one run
// every request of the dialog's life works on, and the option list the dialog fills.
#ifndef TORVANE_RUN_RUN_CONTEXT_H_
#define TORVANE_RUN_RUN_CONTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace torvane {

// Option names and value texts, appended two at a time; the list knows no pairs.
using OptionList = std::vector<std::string>;

struct RunContext {
  // Appends copies of `name` and then `value`; neither is examined.
  void AppendOption(std::string_view name, std::string_view value);

  // The command line a run request makes of `options` for `task_index`: the task flag, then
  // the options the task takes, in the task's order, each with the element that follows the
  // first element equal to its name (values are searched too). An option whose first match is
  // the list's last element has no value and is skipped. Values are copied whole, whatever their
  // length. A `task_index` outside 0..2 gives an empty command line.
  std::vector<std::string> SynthesizeCommandLine() const;

  // Synthesises the command line, then resets, parses and sets up `run` (PrepareTask). True
  // when the sampling loop may run (the caller then calls RunTask); false after the failure's
  // messages. `options` is empty afterwards on every way out, an exception included.
  bool PrepareRun();

  int32_t task_index = -1;  // 0 estimate, 1 continue estimating, 2 infer; set per run request
  TaskRun run;
  OptionList options;
};

}  // namespace torvane

#endif  // TORVANE_RUN_RUN_CONTEXT_H_
