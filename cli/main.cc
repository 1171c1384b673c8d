#include <string>
#include <vector>

#include "run/run_sequence.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  torvane::TopicModel model;
  if (!torvane::PrepareTask(args, model)) return 1;
  return torvane::RunTask(model) == 0 ? 0 : 1;
}
