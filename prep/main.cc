// torvane-prep: see prep/prep.h and man/torvane-prep.1.
#include <iostream>

#include "prep/prep.h"

int main(int argc, char** argv) {
  torvane::prep::PrepOptions options;
  bool done = false;
  const int parsed =
      torvane::prep::ParseArguments(argc, argv, &options, &done, std::cout, std::cerr);
  if (parsed != torvane::prep::kExitOk || done) return parsed;
  return torvane::prep::RunPrep(options, std::cout, std::cerr);
}
