// torvane-prep: see prep/prep.h and man/torvane-prep.1.
#include <exception>
#include <iostream>
#include <new>

#include "prep/prep.h"

int main(int argc, char** argv) {
  torvane::prep::PrepOptions options;
  bool done = false;
  const int parsed =
      torvane::prep::ParseArguments(argc, argv, &options, &done, std::cout, std::cerr);
  // A finished --help or --version run leaves here with status 0, bad arguments with kExitError.
  if (parsed != torvane::prep::kExitOk || done) return parsed;
  // std::bad_alloc is caught before its base std::exception to give a fixed message; both handlers
  // fall through to kExitError.
  try {
    return torvane::prep::RunPrep(options, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "torvane-prep: not enough memory\n";
  } catch (const std::exception& e) {
    std::cerr << "torvane-prep: " << e.what() << "\n";
  }
  return torvane::prep::kExitError;
}
