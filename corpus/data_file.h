// What every reader of a corpus data file shares, whether it reads the whole file or, in an MPI
// job, one process's share of it: opening the file, line 1's document count, the checks of the
// document lines with their messages, the numbering of training words and the look-up of new
// documents in a trained word map.
#ifndef TORVANE_CORPUS_DATA_FILE_H_
#define TORVANE_CORPUS_DATA_FILE_H_

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corpus/word_map_file.h"

namespace torvane {

// Opens `path` in binary mode into `*in`. A directory opens as a stream on this platform and then
// reads as an empty file: it is refused like any other file that cannot be read. False when it
// is not open; prints nothing.
bool OpenDataFile(const std::string& path, std::ifstream* in);

// "Cannot open file <path> to read!\n".
void ReportCannotOpen(const std::string& path);

// The number of documents line 1 gives: a UTF-8 byte order mark skipped, then atoi's reading.
int32_t DocumentCountOf(std::string_view first_line);

// True when `line` holds a word (anything outside the word delimiters).
bool HoldsWord(std::string_view line);

// "No word map available!\n": new data cannot be read without the trained words.
void ReportNoWordMap();

// "No document available!\n": line 1 gives no positive count.
void ReportNoDocuments();

// "Data file <path> ends after <found> of <expected> documents!\n".
void ReportEarlyEnd(const std::string& path, int64_t found, int32_t expected);

// A training document without a word, document `m` counted from 0: the line that names where
// it stands, then "Invalid (empty) document!\n".
void ReportEmptyDocument(const std::string& path, int64_t m);

// Warns when `extra` lines holding a word follow the `ndocs` document lines that line 1
// announced: they are not read, and a count that was not raised after adding documents is an
// easy mistake to miss. Nothing when `extra` is 0.
void WarnAboutExtraLines(const std::string& path, int32_t ndocs, int64_t extra);

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Training words numbered by first occurrence, looked up by views without copying.
class WordNumbering {
 public:
  // The id of `word`, numbering it next when it is new.
  int32_t IdOf(std::string_view word) {
    auto found = ids_.find(word);
    if (found == ids_.end()) {
      found = ids_.emplace(std::string(word), static_cast<int32_t>(ids_.size())).first;
    }
    return found->second;
  }
  int32_t size() const { return static_cast<int32_t>(ids_.size()); }
  // The words in id order.
  std::vector<std::string> WordsInIdOrder() const;
  // The entries of the word map file, sorted by word.
  std::vector<WordMapEntry> SortedEntries() const;

 private:
  std::unordered_map<std::string, int32_t, StringHash, std::equal_to<>> ids_;
};

// New documents against a trained word map: unknown words are dropped, known ones numbered
// again locally from 0 by first occurrence.
class NewDocumentIds {
 public:
  // `word_map` must outlive this object: its keys are looked up by view.
  explicit NewDocumentIds(const WordMap& word_map);

  // The trained and local ids of the known words of `line`, in order. With `with_raw` the last
  // token is the document's label, never a word, and is not looked up.
  void Read(std::string_view line, bool with_raw, std::vector<int32_t>* trained,
            std::vector<int32_t>* local);

  // local_to_global[l]: the trained id of local id l.
  const std::vector<int32_t>& local_to_global() const { return local_to_global_; }
  std::vector<int32_t> TakeLocalToGlobal() { return std::move(local_to_global_); }

 private:
  std::unordered_map<std::string_view, int32_t> trained_ids_;
  std::unordered_map<int32_t, int32_t> local_of_trained_;
  std::vector<int32_t> local_to_global_;
  std::vector<std::string_view> tokens_;
};

}  // namespace torvane

#endif  // TORVANE_CORPUS_DATA_FILE_H_
