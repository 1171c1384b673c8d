/*
 * Supplies the steps for reading data files: opening them, parsing the document count, reporting
 * bad input and turning words into ids. NewDocumentIds keeps its local numbering from one Read to
 * the next, so all lines of one data set have to go through the same object.
 */
#include "corpus/data_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "corpus/text_splitter.h"
#include "util/line_reader.h"
#include "util/output.h"
#include "util/text_number.h"
#include "util/warning.h"

namespace torvane {

bool OpenDataFile(const std::string& path, std::ifstream* in) {
  std::error_code ignored;
  // On some systems a directory opens as a stream and fails only on reading, hence the test. The
  // error_code form does not throw; a missing path simply fails to open.
  if (!std::filesystem::is_directory(path, ignored)) in->open(path, std::ios::binary);
  return in->is_open();
}

void ReportCannotOpen(const std::string& path) { Emit("Cannot open file " + path + " to read!\n"); }

int32_t DocumentCountOf(std::string_view first_line) {
  SkipByteOrderMark(&first_line);
  return ParseInt(first_line);
}

bool HoldsWord(std::string_view line) {
  return line.find_first_not_of(kWordDelimiters) != std::string_view::npos;
}

void ReportNoWordMap() { Emit("No word map available!\n"); }

void ReportNoDocuments() { Emit("No document available!\n"); }

void ReportEarlyEnd(const std::string& path, int64_t found, int32_t expected) {
  std::string message = "Data file " + path + " ends after ";
  AppendInt(message, found);
  message += " of ";
  AppendInt(message, expected);
  message += " documents!\n";
  Emit(message);
}

void ReportEmptyDocument(const std::string& path, int64_t m) {
  Emit("Data file " + path + ": line " + IntText(m + 2) + " holds no word!\n");
  Emit("Invalid (empty) document!\n");
}

void WarnAboutExtraLines(const std::string& path, int32_t ndocs, int64_t extra) {
  if (extra == 0) return;
  Warn("data file " + path + " holds " + IntText(ndocs + extra) +
       " document lines, but its first line gives " + IntText(ndocs) + ": only the first " +
       IntText(ndocs) + " are read\n");
}

std::vector<std::string> WordNumbering::WordsInIdOrder() const {
  std::vector<std::string> words(ids_.size());
  // Relies on the ids being exactly 0 to size - 1; a gap would put a write outside the vector.
  for (const auto& [word, id] : ids_) words[static_cast<size_t>(id)] = word;
  return words;
}

std::vector<WordMapEntry> WordNumbering::SortedEntries() const {
  std::vector<WordMapEntry> entries;
  entries.reserve(ids_.size());
  for (const auto& [word, id] : ids_) entries.push_back({word, id});
  std::sort(entries.begin(), entries.end(),
            [](const WordMapEntry& a, const WordMapEntry& b) { return a.word < b.word; });
  return entries;
}

// The stored views point into word_map, so it must outlive this object and keep its entries.
NewDocumentIds::NewDocumentIds(const WordMap& word_map) : trained_ids_(word_map.size()) {
  // The ordered map's keys stay put, so views of them serve as keys of a faster look-up.
  for (const auto& [word, id] : word_map) trained_ids_.emplace(word, id);
}

void NewDocumentIds::Read(std::string_view line, bool with_raw, std::vector<int32_t>* trained,
                          std::vector<int32_t>* local) {
  SplitInto(line, kWordDelimiters, &tokens_);
  size_t lookups = tokens_.size();
  // The last token is left out: four tokens give three look-ups, and one or none gives 0 without
  // wrapping the unsigned count.
  if (with_raw) lookups = lookups > 1 ? lookups - 1 : 0;
  trained->clear();
  local->clear();
  for (size_t n = 0; n < lookups; ++n) {
    auto known = trained_ids_.find(tokens_[n]);
    // Unknown words are dropped from both lists, which stay parallel but may end up empty.
    if (known == trained_ids_.end()) continue;
    const int32_t g = known->second;
    // The size is read before the insertion, so it is the next free local id. Trained ids 7, 3, 7
    // give local ids 0, 1, 0 and leave 7, 3 in local_to_global_.
    auto [entry, inserted] =
        local_of_trained_.emplace(g, static_cast<int32_t>(local_of_trained_.size()));
    if (inserted) local_to_global_.push_back(g);
    trained->push_back(g);
    local->push_back(entry->second);
  }
}

}  // namespace torvane
