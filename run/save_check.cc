#include "run/save_check.h"

#include <cstdint>
#include <string>

#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "util/file_writer.h"

namespace torvane {
namespace {

// The name of the first model an estimation from `liter` over `niters` iterations saves.
std::string FirstSavedModel(const Settings& settings, int32_t liter) {
  if (settings.savestep > 0 && settings.niters > 0) {
    const int64_t first = (int64_t{liter} / settings.savestep + 1) * settings.savestep;
    if (first <= int64_t{liter} + settings.niters) {
      return MakeModelName(static_cast<int32_t>(first));
    }
  }
  return MakeModelName(-1);
}

}  // namespace

int CheckSavesPossible(const TaskRun& run) {
  const Settings& settings = run.settings;
  std::string target;
  switch (settings.task) {
    case kTaskEstimate:
    case kTaskContinue:
      target = settings.dir + FirstSavedModel(settings, run.model.liter) + kAssignSuffix;
      break;
    case kTaskInfer:
      target = settings.dir + settings.dfile + kAssignSuffix;
      break;
    default:
      return 0;
  }
  // The group is never committed: its destructor removes the temporary again.
  FileGroup probe;
  if (probe.Add(target, [](std::ostream&) {})) return 0;
  ReportSaveFailure(target);
  return 1;
}

}  // namespace torvane
