#include "run/run_context.h"

namespace torvane {

void RunContext::AppendOption(std::string_view name, std::string_view value) {
  options.emplace_back(name);
  options.emplace_back(value);
}
std::vector<std::string> RunContext::SynthesizeCommandLine() const { return {}; }
bool RunContext::PrepareRun() {
  options.clear();
  return false;
}

}  // namespace torvane
