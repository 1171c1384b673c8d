// A saved model from arbitrary bytes: a parameter file and an assignment file (separated by a
// "====" line), read as a continued estimation reads them, counts rebuilt from what was loaded,
// and one sweep run on the result.
#include <cstdlib>

#include "engine/sampler.h"
#include "fuzz/support.h"
#include "modelfiles/model_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  auto files = fuzz::SplitFiles(fuzz::AsText(data, size), 2);
  fuzz::PutFile("model.others", files[0]);
  fuzz::PutFile("model.tassign", files[1]);
  TopicModel model;
  model.dir = fuzz::ScratchDir();
  model.model_name = "model";
  model.seed = 1;
  if (ReadParamsFile(model.dir + "model.others", model) != 0) abort();
  // Keep each input cheap: the loader must reject what it cannot back, but a valid model of
  // huge declared size would only make the fuzzer slow. The set-up checks its tables against
  // the machine's memory, not against the fuzzer's limit, and it sizes one row of per-topic
  // weights from the topic count before any check, so a huge count is skipped whatever else
  // the file holds.
  if (model.ntopics > (1 << 20)) return 0;
  if (static_cast<int64_t>(model.nwords) * model.ntopics > (int64_t{1} << 22) ||
      static_cast<int64_t>(model.ndocs) * model.ntopics > (int64_t{1} << 22)) {
    if (model.ndocs >= 0 && model.nwords >= 0 && model.ntopics > 0) return 0;
  }
  if (InitContinuation(model) != 0) return 0;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const auto& doc = *model.train_corpus->docs[m];
    for (int32_t n = 0; n < doc.length; ++n) {
      int32_t topic = SampleToken(model, m, n);
      if (topic < 0 || topic >= model.ntopics) abort();
      model.trained.assignments[m][n] = topic;
    }
  }
  return 0;
}
