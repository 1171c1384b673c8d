#include "corpus/readers.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus/data_file.h"
#include "corpus/text_splitter.h"
#include "corpus/word_map_file.h"
#include "util/line_reader.h"
#include "util/output.h"

namespace torvane {
namespace {

// Slots reserved up front at most: the count on line 1 is only a claim until lines back it.
constexpr int32_t kMaxReservedDocuments = 1 << 16;

using DocumentList = std::vector<std::unique_ptr<CorpusDocument>>;

// The data file after its first line: the claimed number of documents and a reader positioned at
// the first document line.
class DataFile {
 public:
  explicit DataFile(const std::string& path) : path_(path), reader_(in_) {
    OpenDataFile(path, &in_);
  }

  // Opens the file and reads line 1 into `*ndocs`. 1 after printing the message when the file
  // cannot be opened (`*ndocs` untouched) or the count is not positive.
  int Start(int32_t* ndocs) {
    if (!in_.is_open()) {
      ReportCannotOpen(path_);
      return 1;
    }
    std::string_view line;
    *ndocs = 0;
    if (reader_.Next(&line)) *ndocs = DocumentCountOf(line);
    if (*ndocs <= 0) {
      ReportNoDocuments();
      return 1;
    }
    return 0;
  }

  // The next document line; prints the early-end message and returns false when the file holds
  // no more lines.
  bool NextDocument(int32_t found, int32_t expected, std::string_view* line) {
    if (reader_.Next(line)) return true;
    ReportEarlyEnd(path_, found, expected);
    return false;
  }

  void ReportEmpty(int32_t m) const { ReportEmptyDocument(path_, m); }

  // Lines without a word are not counted, so a blank line at the end passes without a word.
  void WarnAboutExtraLines(int32_t ndocs) {
    int64_t extra = 0;
    std::string_view line;
    while (reader_.Next(&line)) {
      if (HoldsWord(line)) ++extra;
    }
    torvane::WarnAboutExtraLines(path_, ndocs, extra);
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

  WordNumbering word_ids;
  DocumentList docs;
  docs.reserve(std::min(ndocs, kMaxReservedDocuments));
  std::vector<std::string_view> tokens;
  std::string_view line;
  for (int32_t m = 0; m < ndocs; ++m) {
    if (!file.NextDocument(m, ndocs, &line)) return FailWithoutDocuments(corpus);
    SplitInto(line, kWordDelimiters, &tokens);
    if (tokens.empty()) {
      file.ReportEmpty(m);
      return FailWithoutDocuments(corpus);
    }
    auto document = std::make_unique<CorpusDocument>(static_cast<int32_t>(tokens.size()));
    for (size_t n = 0; n < tokens.size(); ++n) document->words[n] = word_ids.IdOf(tokens[n]);
    docs.push_back(std::move(document));
  }
  file.WarnAboutExtraLines(ndocs);
  corpus->docs = std::move(docs);

  if (WriteWordMapEntries(word_map_path, word_ids.SortedEntries()) != 0) return 1;
  corpus->nwords = word_ids.size();
  return 0;
}

int ReadNewDataOrThrow(Corpus* corpus, const std::string& data_path,
                       const std::string& word_map_path, bool with_raw) {
  WordMap word_map;
  ReadWordMap(word_map_path, &word_map);
  if (word_map.empty()) {
    ReportNoWordMap();
    return 1;
  }
  NewDocumentIds lookup(word_map);

  DataFile file(data_path);
  if (file.Start(&corpus->ndocs) != 0) return 1;
  const int32_t ndocs = corpus->ndocs;
  corpus->nwords = 0;

  DocumentList docs;
  DocumentList local_docs;
  docs.reserve(std::min(ndocs, kMaxReservedDocuments));
  local_docs.reserve(std::min(ndocs, kMaxReservedDocuments));
  std::string_view line;
  for (int32_t m = 0; m < ndocs; ++m) {
    if (!file.NextDocument(m, ndocs, &line)) return FailWithoutDocuments(corpus);
    std::vector<int32_t> trained;
    std::vector<int32_t> local;
    lookup.Read(line, with_raw, &trained, &local);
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
  corpus->local_to_global = lookup.TakeLocalToGlobal();
  corpus->nwords = static_cast<int32_t>(corpus->local_to_global.size());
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
