// torvane-report: tables, diagnostics and an HTML page about a saved model.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "report/report.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return torvane::report::RunReportCommand(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "torvane-report: " << e.what() << "\n";
    return 1;
  }
}
