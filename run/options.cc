#include "run/options.h"

namespace torvane {

int ParseOptions(std::span<const std::string>, TopicModel&) { return 1; }

}  // namespace torvane
