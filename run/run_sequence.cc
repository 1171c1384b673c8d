#include "run/run_sequence.h"

#include <exception>
#include <new>
#include <string>

#include "engine/sampler.h"
#include "modelfiles/model_files.h"
#include "run/options.h"
#include "run/save_check.h"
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

bool SetUpTask(TopicModel& model) {
  if (ClaimRunOutputs(model) != 0) return false;
  int set_up = 1;
  switch (model.task) {
    case kTaskEstimate:
      set_up = InitEstimation(model);
      break;
    case kTaskContinue:
      set_up = InitContinuation(model);
      break;
    case kTaskInfer:
      set_up = InitInference(model);
      break;
    default:
      return false;  // the parser has already refused a command line without a task
  }
  return set_up == 0 && CheckSavesPossible(model) == 0;
}

}  // namespace

bool PrepareTask(std::span<const std::string> argv, TopicModel& model) {
  bool ready = false;
  try {
    model.ResetToDefaults();
    ready = ParseOptions(argv, model) == 0 && SetUpTask(model);
  } catch (const std::exception&) {
    ReportException("set up the run");
  }
  // The saved model is read by now; the claim on the run's outputs lasts as long as the run.
  model.read_lock.Release();
  if (!ready) model.run_lock.Release();
  return ready;
}

int RunTask(TopicModel& model) {
  // Whatever way the run ends, its claim on the folder ends with it.
  struct ReleaseClaim {
    TopicModel& model;
    ~ReleaseClaim() { model.run_lock.Release(); }
  } release{model};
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
