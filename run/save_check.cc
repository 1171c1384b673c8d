#include "run/save_check.h"

#include <sys/stat.h>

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
  // The first save, whose temporary is tried, and the last, which decides the run's result.
  std::string first, last;
  switch (settings.task) {
    case kTaskEstimate:
    case kTaskContinue:
      first = settings.dir + FirstSavedModel(settings, run.model.liter);
      last = settings.dir + MakeModelName(-1);
      break;
    case kTaskInfer:
      first = last = settings.dir + settings.dfile;
      break;
    default:
      return 0;
  }
  // A directory, FIFO or symlink in the place of a file of the last save would fail it (an
  // intermediate save that fails is only reported): say so now, not after the last iteration.
  for (const char* suffix :
       {kAssignSuffix, kParamsSuffix, kAlphaSuffix, kThetaSuffix, kPhiSuffix, kTopWordsSuffix}) {
    const std::string path = last + suffix;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      ReportSaveFailure(path);
      return 1;
    }
  }
  const std::string target = first + kAssignSuffix;
  // The group is never committed: its destructor removes the temporary again.
  FileGroup probe;
  if (probe.Add(target, [](std::ostream&) {})) return 0;
  ReportSaveFailure(target);
  return 1;
}

}  // namespace torvane
