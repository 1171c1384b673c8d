#include "corpus/readers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corpus/text_splitter.h"
#include "corpus/word_map_file.h"
#include "util/line_reader.h"
#include "util/output.h"
#include "util/text_number.h"
#include "util/warning.h"

namespace torvane {
namespace {

// Slots reserved up front at most: the count on line 1 is only a claim until lines back it.
constexpr int32_t kMaxReservedDocuments = 1 << 16;

using DocumentList = std::vector<std::unique_ptr<CorpusDocument>>;

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Word to id while the training data is read; looked up by the token views without copying.
using WordIds = std::unordered_map<std::string, int32_t, StringHash, std::equal_to<>>;

// The data file after its first line: the claimed number of documents and a reader positioned at
// the first document line.
class DataFile {
 public:
  explicit DataFile(const std::string& path) : path_(path), reader_(in_) {
    // A directory opens as a stream on this platform and then reads as an empty file; it is
    // reported like any other file that cannot be read, as the model-file readers do.
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored)) in_.open(path, std::ios::binary);
  }

  // Opens the file and reads line 1 into `*ndocs`. 1 after printing the message when the file
  // cannot be opened (`*ndocs` untouched) or the count is not positive.
  int Start(int32_t* ndocs) {
    if (!in_.is_open()) {
      Emit("Cannot open file " + path_ + " to read!\n");
      return 1;
    }
    std::string_view line;
    *ndocs = 0;
    if (reader_.Next(&line)) {
      SkipByteOrderMark(&line);
      *ndocs = ParseInt(line);
    }
    if (*ndocs <= 0) {
      Emit("No document available!\n");
      return 1;
    }
    return 0;
  }

  // The next document line; prints the early-end message and returns false when the file holds
  // no more lines.
  bool NextDocument(int32_t found, int32_t expected, std::string_view* line) {
    if (reader_.Next(line)) return true;
    std::string message = "Data file " + path_ + " ends after ";
    AppendInt(message, found);
    message += " of ";
    AppendInt(message, expected);
    message += " documents!\n";
    Emit(message);
    return false;
  }

  // Prints the line that names where document `m` (from 0) stands, before the reader's message
  // for it.
  void ReportEmptyDocument(int32_t m) const {
    Emit("Data file " + path_ + ": line " + IntText(int64_t{m} + 2) + " holds no word!\n");
  }

  // Warns when document lines follow the `ndocs` that line 1 announced: they are not read, and
  // a count that was not raised after adding documents is an easy mistake to miss. Lines
  // without a word are not counted, so a blank line at the end passes without a word.
  void WarnAboutExtraLines(int32_t ndocs) {
    int64_t extra = 0;
    std::string_view line;
    while (reader_.Next(&line)) {
      if (line.find_first_not_of(kWordDelimiters) != std::string_view::npos) ++extra;
    }
    if (extra == 0) return;
    Warn("data file " + path_ + " holds " + IntText(ndocs + extra) +
         " document lines, but its first line gives " + IntText(ndocs) + ": only the first " +
         IntText(ndocs) + " are read\n");
  }

 private:
  std::string path_;
  std::ifstream in_;
  LineReader reader_;
};

// A failed read leaves no documents behind, so no caller can mistake a partial corpus for data.
int FailWithoutDocuments(Corpus* corpus) {
  corpus->ClearDocuments();
  corpus->local_to_global.clear();
  corpus->ndocs = 0;
  corpus->nwords = 0;
  return 1;
}

int OutOfMemory(Corpus* corpus, const std::string& data_path) {
  Emit("Not enough memory to read data file " + data_path + "!\n");
  return FailWithoutDocuments(corpus);
}

int ReadTrainingDataOrThrow(Corpus* corpus, const std::string& data_path,
                            const std::string& word_map_path) {
  DataFile file(data_path);
  if (file.Start(&corpus->ndocs) != 0) return 1;
  const int32_t ndocs = corpus->ndocs;
  corpus->nwords = 0;

  WordIds word_ids;
  DocumentList docs;
  docs.reserve(std::min(ndocs, kMaxReservedDocuments));
  std::vector<std::string_view> tokens;
  std::string_view line;
  for (int32_t m = 0; m < ndocs; ++m) {
    if (!file.NextDocument(m, ndocs, &line)) return FailWithoutDocuments(corpus);
    SplitInto(line, kWordDelimiters, &tokens);
    if (tokens.empty()) {
      file.ReportEmptyDocument(m);
      Emit("Invalid (empty) document!\n");
      return FailWithoutDocuments(corpus);
    }
    auto document = std::make_unique<CorpusDocument>(static_cast<int32_t>(tokens.size()));
    for (size_t n = 0; n < tokens.size(); ++n) {
      auto found = word_ids.find(tokens[n]);
      if (found == word_ids.end()) {
        found =
            word_ids.emplace(std::string(tokens[n]), static_cast<int32_t>(word_ids.size())).first;
      }
      document->words[n] = found->second;
    }
    docs.push_back(std::move(document));
  }
  file.WarnAboutExtraLines(ndocs);
  corpus->docs = std::move(docs);

  std::vector<WordMapEntry> entries;
  entries.reserve(word_ids.size());
  for (const auto& [word, id] : word_ids) entries.push_back({word, id});
  std::sort(entries.begin(), entries.end(),
            [](const WordMapEntry& a, const WordMapEntry& b) { return a.word < b.word; });
  if (WriteWordMapEntries(word_map_path, entries) != 0) return 1;
  corpus->nwords = static_cast<int32_t>(word_ids.size());
  return 0;
}

int ReadNewDataOrThrow(Corpus* corpus, const std::string& data_path,
                       const std::string& word_map_path, bool with_raw) {
  WordMap word_map;
  ReadWordMap(word_map_path, &word_map);
  if (word_map.empty()) {
    Emit("No word map available!\n");
    return 1;
  }
  // The ordered map's keys stay put, so views of them serve as keys of a faster look-up.
  std::unordered_map<std::string_view, int32_t> trained_ids(word_map.size());
  for (const auto& [word, id] : word_map) trained_ids.emplace(word, id);

  DataFile file(data_path);
  if (file.Start(&corpus->ndocs) != 0) return 1;
  const int32_t ndocs = corpus->ndocs;
  corpus->nwords = 0;

  std::unordered_map<int32_t, int32_t> local_of_trained;
  std::vector<int32_t> local_to_global;
  DocumentList docs;
  DocumentList local_docs;
  docs.reserve(std::min(ndocs, kMaxReservedDocuments));
  local_docs.reserve(std::min(ndocs, kMaxReservedDocuments));
  std::vector<std::string_view> tokens;
  std::string_view line;
  for (int32_t m = 0; m < ndocs; ++m) {
    if (!file.NextDocument(m, ndocs, &line)) return FailWithoutDocuments(corpus);
    SplitInto(line, kWordDelimiters, &tokens);
    // With raw text the last token is the document's label, never a word.
    size_t lookups = tokens.size();
    if (with_raw) lookups = lookups > 1 ? lookups - 1 : 0;
    std::vector<int32_t> trained;
    std::vector<int32_t> local;
    for (size_t n = 0; n < lookups; ++n) {
      auto known = trained_ids.find(tokens[n]);
      if (known == trained_ids.end()) continue;
      const int32_t g = known->second;
      auto [entry, inserted] =
          local_of_trained.emplace(g, static_cast<int32_t>(local_of_trained.size()));
      if (inserted) local_to_global.push_back(g);
      trained.push_back(g);
      local.push_back(entry->second);
    }
    if (with_raw) {
      docs.push_back(std::make_unique<CorpusDocument>(std::move(trained), std::string(line)));
      local_docs.push_back(std::make_unique<CorpusDocument>(std::move(local), std::string(line)));
    } else {
      docs.push_back(std::make_unique<CorpusDocument>(std::move(trained)));
      local_docs.push_back(std::make_unique<CorpusDocument>(std::move(local)));
    }
  }
  file.WarnAboutExtraLines(ndocs);
  corpus->docs = std::move(docs);
  corpus->local_docs = std::move(local_docs);
  corpus->local_to_global = std::move(local_to_global);
  corpus->nwords = static_cast<int32_t>(local_of_trained.size());
  return 0;
}

}  // namespace

int ReadTrainingData(Corpus* corpus, const std::string& data_path,
                     const std::string& word_map_path) {
  try {
    return ReadTrainingDataOrThrow(corpus, data_path, word_map_path);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(corpus, data_path);
  }
}

int ReadNewData(Corpus* corpus, const std::string& data_path, const std::string& word_map_path) {
  try {
    return ReadNewDataOrThrow(corpus, data_path, word_map_path, false);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(corpus, data_path);
  }
}

int ReadNewDataWithRaw(Corpus* corpus, const std::string& data_path,
                       const std::string& word_map_path) {
  try {
    return ReadNewDataOrThrow(corpus, data_path, word_map_path, true);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(corpus, data_path);
  }
}

}  // namespace torvane
