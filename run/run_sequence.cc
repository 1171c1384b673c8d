#include "run/run_sequence.h"

#include <exception>
#include <new>
#include <string>

#include "run/options.h"
#include "run/save_check.h"
#include "run/tasks.h"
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

bool PrepareTask(std::span<const std::string> argv, TaskRun& run) {
  ScopedMessageSink sink(run.sink);
  try {
    run.Reset();
    if (ParseOptions(argv, run.settings) != 0) return false;
    int set_up = 1;
    switch (run.settings.task) {
      case kTaskEstimate:
        set_up = SetUpEstimation(run);
        break;
      case kTaskContinue:
        set_up = SetUpContinuation(run);
        break;
      case kTaskInfer:
        set_up = SetUpInference(run);
        break;
      default:
        return false;  // the parser has already refused a command line without a task
    }
    return set_up == 0 && CheckSavesPossible(run) == 0;
  } catch (const std::exception&) {
    ReportException("set up the run");
    return false;
  }
}

int RunTask(TaskRun& run) {
  ScopedMessageSink sink(run.sink);
  try {
    switch (run.settings.task) {
      case kTaskEstimate:
      case kTaskContinue:
        return RunEstimation(run) == 0 ? 0 : 1;
      case kTaskInfer:
        return RunInference(run) == 0 ? 0 : 1;
      default:
        return 1;
    }
  } catch (const std::exception&) {
    ReportException("run the sampler");
    return 1;
  }
}

}  // namespace torvane
