/*
 * Turns an iteration into a save's name: 200 gives "model-00200", 1234567 gives "model-1234567",
 * -1 gives "model-final".
 */
#include <string>

#include "modelfiles/model_files.h"

namespace torvane {

std::string MakeModelName(int32_t iteration) {
  std::string name = "model-";
  if (iteration < 0) return name + "final";
  std::string digits = std::to_string(iteration);
  if (digits.size() < 5) name.append(5 - digits.size(), '0');
  return name + digits;
}

}  // namespace torvane
