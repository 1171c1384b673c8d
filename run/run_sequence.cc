#include "run/run_sequence.h"

namespace torvane {

bool PrepareTask(std::span<const std::string>, TopicModel&) { return false; }
int RunTask(TopicModel&) { return 1; }

}  // namespace torvane
