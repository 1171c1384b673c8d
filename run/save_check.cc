#include "run/save_check.h"

#include <cstdint>
#include <string>

#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "util/file_writer.h"

namespace torvane {
namespace {

// The name of the first model an estimation from `liter` over `niters` iterations saves.
std::string FirstSavedModel(const TopicModel& model) {
  if (model.savestep > 0 && model.niters > 0) {
    const int64_t first = (int64_t{model.liter} / model.savestep + 1) * model.savestep;
    if (first <= int64_t{model.liter} + model.niters) {
      return MakeModelName(static_cast<int32_t>(first));
    }
  }
  return MakeModelName(-1);
}

}  // namespace

int CheckSavesPossible(const TopicModel& model) {
  std::string target;
  switch (model.task) {
    case kTaskEstimate:
    case kTaskContinue:
      target = model.dir + FirstSavedModel(model) + model.assign_suffix;
      break;
    case kTaskInfer:
      target = model.dir + model.dfile + model.assign_suffix;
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
