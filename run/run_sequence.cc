#include "run/run_sequence.h"

#include <exception>
#include <new>
#include <string>

#include "engine/sampler.h"
#include "run/options.h"
#include "util/output.h"

namespace torvane {
namespace {

// The tables are sized from the corpus and the parameter file; a size the machine cannot hold
// must end the run with a message, not the process.
void ReportException(const char* stage) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    Emit(std::string("Not enough memory to ") + stage + "!\n");
  } catch (const std::exception& e) {
    Emit(std::string("Failed to ") + stage + ": " + e.what() + "\n");
  }
}

}  // namespace

bool PrepareTask(std::span<const std::string> argv, TopicModel& model) {
  try {
    model.ResetToDefaults();
    if (ParseOptions(argv, model) != 0) return false;
    switch (model.task) {
      case kTaskEstimate:
        return InitEstimation(model) == 0;
      case kTaskContinue:
        return InitContinuation(model) == 0;
      case kTaskInfer:
        return InitInference(model) == 0;
      default:
        return false;  // the parser has already refused a command line without a task
    }
  } catch (const std::exception&) {
    ReportException("set up the run");
    return false;
  }
}

int RunTask(TopicModel& model) {
  try {
    switch (model.task) {
      case kTaskEstimate:
      case kTaskContinue:
        return RunEstimation(model) == 0 ? 0 : 1;
      case kTaskInfer:
        return RunInference(model) == 0 ? 0 : 1;
      default:
        return 1;
    }
  } catch (const std::exception&) {
    ReportException("run the sampler");
    return 1;
  }
}

}  // namespace torvane
