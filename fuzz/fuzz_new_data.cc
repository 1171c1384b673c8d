// Both new-data readers on an arbitrary word map and data file (separated by a "====" line).
#include <cstdlib>

#include "corpus/readers.h"
#include "fuzz/support.h"

namespace {

void Check(const torvane::Corpus& corpus) {
  using torvane::CorpusDocument;
  // The sign test comes before the cast, since a negative ndocs would turn into a huge size_t. An
  // accepted file must therefore give at least one document.
  if (corpus.ndocs <= 0 || static_cast<size_t>(corpus.ndocs) != corpus.docs.size() ||
      corpus.docs.size() != corpus.local_docs.size() ||
      static_cast<size_t>(corpus.nwords) != corpus.local_to_global.size()) {
    abort();
  }
  for (size_t m = 0; m < corpus.docs.size(); ++m) {
    const CorpusDocument* doc = corpus.docs[m].get();
    const CorpusDocument* local = corpus.local_docs[m].get();
    if (!doc || !local || doc->length != local->length) abort();
    for (int32_t n = 0; n < local->length; ++n) {
      int32_t l = local->words[n];
      // The range test on l must stay ahead of the lookup it guards. With local_to_global {7, 3},
      // local words 1, 0 pass only when the global words are 3, 7.
      if (l < 0 || l >= corpus.nwords || corpus.local_to_global[l] != doc->words[n]) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  auto files = fuzz::SplitFiles(fuzz::AsText(data, size), 2);
  std::string word_map = fuzz::PutFile("wordmap.txt", files[0]);
  std::string new_data = fuzz::PutFile("new.dat", files[1]);
  {
    Corpus corpus;
    // A refusal is a normal outcome for arbitrary bytes, so only a corpus reported as read is
    // checked. Each reader gets its own empty Corpus.
    if (ReadNewData(&corpus, new_data, word_map) == 0) Check(corpus);
  }
  {
    Corpus corpus;
    if (ReadNewDataWithRaw(&corpus, new_data, word_map) == 0) Check(corpus);
  }
  return 0;
}
