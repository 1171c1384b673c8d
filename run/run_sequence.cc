#include "run/run_sequence.h"

#include <exception>
#include <new>
#include <string>

#include "modelfiles/model_files.h"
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

// Claims what the task writes, then sets it up. Two runs that would write the same files never
// run at once: the second stops here, having written nothing.
bool SetUpTask(TaskRun& run) {
  const Settings& settings = run.settings;
  int set_up = 1;
  switch (settings.task) {
    case kTaskEstimate:
      if (ClaimEstimationOutputs(settings.dir, &run.run_lock) != 0) return false;
      set_up = SetUpEstimation(run);
      break;
    case kTaskContinue:
      if (ClaimEstimationOutputs(settings.dir, &run.run_lock) != 0) return false;
      set_up = SetUpContinuation(run);
      break;
    case kTaskInfer:
      if (ClaimInferenceOutputs(settings.dir, settings.dfile, settings.model_name, &run.run_lock) !=
          0) {
        return false;
      }
      set_up = SetUpInference(run);
      break;
    default:
      return false;  // the parser has already refused a command line without a task
  }
  return set_up == 0 && CheckSavesPossible(run) == 0;
}

}  // namespace

bool PrepareTask(std::span<const std::string> argv, TaskRun& run) {
  ScopedMessageSink sink(run.sink);
  bool ready = false;
  try {
    run.Reset();
    ready = ParseOptions(argv, run.settings) == 0 && SetUpTask(run);
  } catch (const std::exception&) {
    ReportException("set up the run");
  }
  // The saved model is read by now; the claim on the run's outputs lasts as long as the run.
  run.read_lock.Release();
  if (!ready) run.run_lock.Release();
  return ready;
}

int RunTask(TaskRun& run) {
  ScopedMessageSink sink(run.sink);
  // Whatever way the run ends, its claim on the folder ends with it.
  struct ReleaseClaim {
    FolderLock& lock;
    ~ReleaseClaim() { lock.Release(); }
  } release{run.run_lock};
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
