// The three files of one preparation, written together through the project's atomic writer:
// either all of them replace their earlier versions or none does.
#ifndef TORVANE_PREP_OUTPUT_H_
#define TORVANE_PREP_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "prep/vocabulary.h"

namespace torvane::prep {

struct PreparedCorpus {
  std::vector<const std::vector<uint32_t>*> documents;  // merged word ids, every one kept
  std::vector<std::string> names;                       // in step with `documents`
  const std::vector<WordCount>* words = nullptr;        // by merged id
  std::vector<uint32_t> vocabulary_order;               // the vocabulary file's order
};

// Writes `output` (the count line, then one document a line, its words separated by one
// space), NamesPathFor(output) and VocabPathFor(output), the data file's lines put together on
// `threads` threads. False with `*error` naming the file when one could not be written; the
// earlier files then all stay as they were.
bool WritePreparedCorpus(const std::string& output, const PreparedCorpus& corpus, int threads,
                         std::string* error);

}  // namespace torvane::prep

#endif  // TORVANE_PREP_OUTPUT_H_
