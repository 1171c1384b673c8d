/*
 * Collects the counts and names of a run and prints them as a report. The caller sets the public
 * counters directly and passes the rest through the Add methods and CountWord. Totals are exact,
 * while the names of bad records, dropped documents and files with invalid bytes are shown only up
 * to a limit. Print changes nothing and computes its sums when called, so it belongs after the
 * counting.
 */
#include "prep/summary.h"

#include <cstdio>

#include "prep/prep.h"

namespace torvane::prep {
namespace {

// Long lists are cut: the full story is in the output files.
constexpr size_t kListed = 10;

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

void Summary::AddInvalid(const std::string& file, int64_t count) {
  // Only the last entry is compared, so a file's units must be reported one after another: 3 and
  // then 2 become one entry of 5.
  if (!invalid_.empty() && invalid_.back().first == file) {
    invalid_.back().second += count;
  } else {
    invalid_.emplace_back(file, count);
  }
}

void Summary::AddBadRecord(const std::string& where, const std::string& error) {
  ++bad_records;
  if (bad_record_lines_.size() < kListed) bad_record_lines_.push_back(where + ": " + error);
}

void Summary::AddDropped(const std::string& name) {
  ++dropped_count_;
  if (dropped_.size() < kListed) dropped_.push_back(name);
}

void Summary::CountWord(WordFate fate) { ++words_by_fate_[static_cast<int>(fate)]; }

void Summary::Print(std::ostream& out, const std::string& output, double seconds) const {
  int64_t words = 0;
  for (int64_t n : words_by_fate_) words += n;
  // Uses the count, not the list's size, which stops at kListed.
  const int64_t kept_documents = documents_read - dropped_count_;

  out << "Files read: " << files_read;
  if (!skipped.empty()) out << ", " << skipped.size() << " skipped:";
  out << "\n";
  for (const SkippedInput& input : skipped)
    out << "  " << input.name << ": " << input.reason << "\n";
  if (bad_records > 0) {
    out << "Records skipped: " << bad_records << "\n";
    for (const std::string& line : bad_record_lines_) out << "  " << line << "\n";
    if (bad_records > static_cast<int64_t>(bad_record_lines_.size())) out << "  ...\n";
  }
  out << "Documents: " << documents_read << " read, " << kept_documents << " kept, "
      << dropped_count_ << " dropped as empty";
  if (dropped_count_ > 0) {
    out << ":";
    for (const std::string& name : dropped_) out << " " << name;
    if (dropped_count_ > static_cast<int64_t>(dropped_.size())) out << " ...";
  }
  out << "\n";
  out << "Tokens: " << tokens << " read, " << tokens_kept << " kept\n";
  out << "Vocabulary: " << words << " words before pruning, "
      << words_by_fate_[static_cast<int>(WordFate::kKept)] << " after";
  const WordFate pruned[] = {WordFate::kStopword, WordFate::kNotInModel, WordFate::kMinDf,
                             WordFate::kMaxDf, WordFate::kMaxVocab};
  // Also serves as a flag: it turns into a comma once a fate is printed, and only then is there a
  // parenthesis to close.
  const char* sep = " (dropped: ";
  for (WordFate fate : pruned) {
    const int64_t n = words_by_fate_[static_cast<int>(fate)];
    if (n == 0) continue;
    out << sep << FateName(fate) << " " << n;
    sep = ", ";
  }
  out << (sep[0] == ',' ? ")" : "") << "\n";
  if (!invalid_.empty()) {
    int64_t total = 0;
    for (const auto& entry : invalid_) total += entry.second;
    out << "Invalid byte sequences replaced: " << total << " (";
    for (size_t i = 0; i < invalid_.size() && i < kListed; ++i) {
      out << (i ? ", " : "") << invalid_[i].first << " " << invalid_[i].second;
    }
    if (invalid_.size() > kListed) out << ", ...";
    out << ")\n";
  }
  if (output.empty()) return;
  out << "Wrote " << output << ", " << NamesPathFor(output) << ", " << VocabPathFor(output) << "\n";
  // A time of zero gives a rate of 0.0 instead of a division by zero; 250 million bytes in 2 s
  // print as 125.0 MB/s.
  out << "Time: " << Fixed(seconds, 2) << " s, "
      << Fixed(seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0, 1) << " MB/s\n";
}

}  // namespace torvane::prep
