// The summary torvane-prep prints at the end of a run.
#ifndef TORVANE_PREP_SUMMARY_H_
#define TORVANE_PREP_SUMMARY_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "prep/inputs.h"
#include "prep/vocabulary.h"

namespace torvane::prep {

class Summary {
 public:
  void AddInvalid(const std::string& file, int64_t count);
  void AddBadRecord(const std::string& where, const std::string& error);
  void AddDropped(const std::string& name);
  void CountWord(WordFate fate);

  // `output` empty: nothing was written.
  void Print(std::ostream& out, const std::string& output, double seconds) const;

  std::vector<SkippedInput> skipped;
  int64_t files_read = 0;
  int64_t bytes = 0;
  int64_t documents_read = 0;
  int64_t tokens = 0;
  int64_t tokens_kept = 0;
  int64_t bad_records = 0;

 private:
  std::vector<std::pair<std::string, int64_t>> invalid_;  // file, sequences replaced
  std::vector<std::string> bad_record_lines_;             // the first few
  std::vector<std::string> dropped_;                      // the first few
  int64_t dropped_count_ = 0;
  int64_t words_by_fate_[6] = {};
};

}  // namespace torvane::prep

#endif  // TORVANE_PREP_SUMMARY_H_
