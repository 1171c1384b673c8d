/*
 * Reads a saved model in two stages, the parameters under the folder's read lock and then the
 * assignments recounted into tables, and reports a loop's progress through RunControl. The lock
 * stays in run.read_lock for the caller to release. Memory exhaustion leaves LoadTrainedModel as
 * an exception, which FailOnOutOfMemory turns into messages and 1.
 */
#include "run/task_steps.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "engine/count_tables.h"
#include "engine/run_snapshot.h"
#include "modelfiles/model_files.h"
#include "util/file_writer.h"
#include "util/output.h"

namespace torvane::internal {

bool StopAfterIteration(const TaskRun& run, int32_t done) {
  RunControl* control = run.control;
  if (control == nullptr) return false;
  if (control->on_iteration) control->on_iteration(done, run.settings.niters);
  // Read after the callback, so a stop set inside on_iteration(3, 5) ends the run at iteration 3,
  // not 4.
  return control->stop_requested.load();
}

void NotifyLogLikelihood(const TaskRun& run, const std::optional<double>& value) {
  if (value && run.control != nullptr && run.control->on_log_likelihood) {
    run.control->on_log_likelihood(*value);
  }
}

void DeliverRequestedSnapshot(TaskRun& run, int32_t iteration, Sampler& sampler) {
  RunControl* control = run.control;
  // The exchange tests and clears in one step: requests made before it merge into one snapshot,
  // and one made during delivery waits for the next iteration.
  if (control == nullptr || !control->snapshot_requested.exchange(false)) return;
  if (!control->on_snapshot) return;
  sampler.SyncTables();
  // A look that cannot be had (no memory for it, a watcher that throws) is skipped: the run it
  // watches goes on as if nobody had asked.
  try {
    control->on_snapshot(TakeRunSnapshot(run.model, run.settings.task == kTaskInfer, iteration,
                                         control->snapshot_words));
  } catch (const std::exception&) {
  }
}

int ReadSavedParams(TaskRun& run) {
  if (LockModelForReading(run.settings.dir, &run.read_lock) != 0) return 1;
  const std::string base = run.settings.dir + run.settings.model_name;
  if (ReadParamsFile(base + kParamsSuffix, run.model) != 0) return 1;
  return ReadTopicAlphaIfPresent(base + kAlphaSuffix, run.model);
}

int LoadTrainedModel(TaskRun& run, DocumentRows rows, const char** memory_message) {
  TopicModel& model = run.model;
  if (LoadModel(run.settings.dir, run.settings.model_name, model) != 0) {
    Emit(kFailLoadModel);
    return 1;
  }
  *memory_message = kNoMemoryForTables;
  // The fit is tested first, so tables that do not fit are never recounted.
  if (!TrainedTablesFit(model, rows) || RecountTrained(model, rows) != 0) {
    Emit(kFailLoadModel);
    return 1;
  }
  return 0;
}

int FailOnOutOfMemory(const std::function<int()>& step, const char* const& memory_message,
                      const char* const& caller_line) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Only the two size failures get here; other exceptions pass to the caller.
  Emit(memory_message);
  Emit(caller_line);
  return 1;
}

}  // namespace torvane::internal
