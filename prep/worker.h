// One worker thread's share of a preparation: it reads, decodes, splits and tokenises units of
// work and counts their words in its own vocabulary.
#ifndef TORVANE_PREP_WORKER_H_
#define TORVANE_PREP_WORKER_H_

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prep/decoder.h"
#include "prep/inputs.h"
#include "prep/prep.h"
#include "prep/tokenizer.h"
#include "prep/vocabulary.h"

namespace torvane::prep {

struct DocumentTokens {
  std::vector<uint32_t> ids;  // the worker's word ids, later the merged ones
  int64_t line = 0;           // 1-based within the unit (0 for a whole file)
  std::string name;           // the record's name member, JSON Lines only
  bool has_name = false;
};

struct BadRecord {
  int64_t line;  // 1-based within the unit
  std::string error;
};

struct UnitResult {
  int worker = -1;
  bool failed = false;
  std::string error;
  int64_t lines = 0;  // lines the unit holds (for line numbers of the units after it)
  int64_t invalid = 0;
  int64_t tokens = 0;  // every token, stop words included
  std::vector<DocumentTokens> documents;
  std::vector<BadRecord> bad_records;
};

// A piece of text larger than this is refused: ICU's strings hold under 2^31 units.
inline constexpr int64_t kMaxUnitBytes = int64_t{1} << 30;

class Worker {
 public:
  Worker(int index, const PrepOptions& options, const TokenizerPrototype& tokenizer,
         std::unique_ptr<Decoder> decoder, LocalVocabulary::Classifier classify);

  void Process(const InputFile& file, const WorkUnit& unit, UnitResult* result);
  LocalVocabulary& vocabulary() { return vocabulary_; }

 private:
  void AddDocument(const icu::UnicodeString& text, int64_t line, UnitResult* result);

  int index_;
  const PrepOptions& options_;
  std::unique_ptr<Decoder> decoder_;
  Tokenizer tokenizer_;
  TokenBatch batch_;
  LocalVocabulary vocabulary_;
  std::string bytes_;
  icu::UnicodeString text_;
};

}  // namespace torvane::prep

#endif  // TORVANE_PREP_WORKER_H_
