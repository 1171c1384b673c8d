// ReadTrainingData on arbitrary bytes: whatever the file holds, the reader returns 0 with a
// consistent corpus or 1, and never crashes or over-allocates.
#include <cstdlib>

#include "corpus/readers.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  std::string data_path = fuzz::PutFile("train.dat", fuzz::AsText(data, size));
  Corpus corpus;
  if (ReadTrainingData(&corpus, data_path, fuzz::ScratchDir() + "wordmap.txt") == 0) {
    if (corpus.ndocs <= 0 || static_cast<size_t>(corpus.ndocs) != corpus.docs.size()) abort();
    for (const auto& doc : corpus.docs) {
      if (!doc || doc->length < 1 || static_cast<size_t>(doc->length) != doc->words.size()) abort();
      for (int32_t id : doc->words) {
        if (id < 0 || id >= corpus.nwords) abort();
      }
    }
  }
  return 0;
}
