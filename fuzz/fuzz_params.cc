// The parameter file reader on arbitrary bytes.
#include <cstdlib>

#include "engine/topic_model.h"
#include "fuzz/support.h"
#include "modelfiles/model_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  std::string path = fuzz::PutFile("model.others", fuzz::AsText(data, size));
  TopicModel model;
  // Malformed bytes are no excuse for a failure here: any non-zero return aborts, so the reader
  // must tolerate every content.
  if (ReadParamsFile(path, model) != 0) abort();
  return 0;
}
