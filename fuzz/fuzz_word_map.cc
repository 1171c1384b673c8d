// Both word map readers on arbitrary bytes.
#include <cstdlib>

#include "corpus/word_map_file.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  std::string path = fuzz::PutFile("wordmap.txt", fuzz::AsText(data, size));
  WordMap words;
  IdMap ids;
  // Both readers must return 0 whatever the bytes; the second runs only if the first did.
  if (ReadWordMap(path, &words) != 0 || ReadIdMap(path, &ids) != 0) abort();
  for (const auto& [word, id] : words) {
    // Only the words are checked, not their ids.
    if (word.empty() || word.find_first_of(" \t\r\n") != std::string::npos) abort();
  }
  return 0;
}
