// A saved model from arbitrary bytes: a parameter file and an assignment file (separated by a
// "====" line), read as a continued estimation reads them, counts rebuilt from what was loaded,
// and one sweep run on the result.
#include <cstdlib>
#include <memory>

#include "engine/sampler.h"
#include "fuzz/support.h"
#include "modelfiles/model_files.h"
#include "run/run.h"
#include "run/tasks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  auto files = fuzz::SplitFiles(fuzz::AsText(data, size), 2);
  fuzz::PutFile("model.others", files[0]);
  fuzz::PutFile("model.tassign", files[1]);
  TaskRun run;
  run.settings.dir = fuzz::ScratchDir();
  run.settings.model_name = "model";
  run.settings.seed = 1;
  TopicModel sizes;
  if (ReadParamsFile(run.settings.dir + "model.others", sizes) != 0) abort();
  // Keep each input cheap: the loader must reject what it cannot back, but a valid model of
  // huge declared size would only make the fuzzer slow. The set-up checks its tables against
  // the machine's memory, not against the fuzzer's limit, so a huge count is skipped whatever
  // else the file holds.
  if (sizes.ntopics > (1 << 20)) return 0;
  if (static_cast<int64_t>(sizes.nwords) * sizes.ntopics > (int64_t{1} << 22) ||
      static_cast<int64_t>(sizes.ndocs) * sizes.ntopics > (int64_t{1} << 22)) {
    if (sizes.ndocs >= 0 && sizes.nwords >= 0 && sizes.ntopics > 0) return 0;
  }
  if (SetUpContinuation(run) != 0) return 0;
  // One sweep of the default sampler over whatever the loader let through: every topic drawn
  // must lie in range.
  TopicModel& model = run.model;
  std::unique_ptr<Sampler> sampler;
  if (MakeEstimationSampler(model, run.settings.sampler, run.random, &sampler) != 0) return 0;
  sampler->Sweep();
  sampler->SyncTables();
  for (const auto& row : model.trained.assignments) {
    for (int32_t topic : row) {
      if (topic < 0 || topic >= model.ntopics) abort();
    }
  }
  return 0;
}
