#include "run/run_context.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <string_view>

#include "run/run_sequence.h"
#include "util/output.h"

namespace torvane {
namespace {

// What each of the dialog's tasks hands to the engine: its flag, then the options it takes in
// the order they are written. Options the dialog appended for another task are dropped.
struct TaskLine {
  std::string_view flag;
  std::span<const std::string_view> options;
};

constexpr std::array<std::string_view, 8> kEstimateOptions = {
    "-alpha", "-beta", "-ntopics", "-niters", "-savestep", "-twords", "-dir", "-dfile"};
constexpr std::array<std::string_view, 5> kContinueOptions = {"-dir", "-model", "-niters",
                                                              "-savestep", "-twords"};
constexpr std::array<std::string_view, 5> kInferOptions = {"-dir", "-model", "-niters", "-twords",
                                                           "-dfile"};
constexpr std::array<TaskLine, 3> kTaskLines = {{
    {"-est", kEstimateOptions},
    {"-estc", kContinueOptions},
    {"-inf", kInferOptions},
}};

// Empties the option list however PrepareRun is left, so the next request starts clean.
class ClearOnExit {
 public:
  explicit ClearOnExit(OptionList& list) : list_(list) {}
  ~ClearOnExit() { list_.clear(); }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  OptionList& list_;
};

}  // namespace

void RunContext::AppendOption(std::string_view name, std::string_view value) {
  options.emplace_back(name);
  options.emplace_back(value);
}

std::vector<std::string> RunContext::SynthesizeCommandLine() const {
  std::vector<std::string> argv;
  if (task_index < 0 || task_index >= static_cast<int32_t>(kTaskLines.size())) return argv;
  const TaskLine& line = kTaskLines[static_cast<size_t>(task_index)];
  argv.emplace_back(line.flag);
  for (std::string_view name : line.options) {
    // The list knows no pairs: a value that reads like the name is matched too, and only the
    // first match counts.
    auto match = std::find(options.begin(), options.end(), name);
    if (match == options.end() || match + 1 == options.end()) continue;
    argv.emplace_back(name);
    argv.push_back(*(match + 1));
  }
  return argv;
}

bool RunContext::PrepareRun() {
  ClearOnExit clear(options);
  std::vector<std::string> argv;
  try {
    argv = SynthesizeCommandLine();
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to set up the run!\n");
    return false;
  }
  return PrepareTask(argv, run);
}

}  // namespace torvane
