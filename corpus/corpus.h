// Documents and corpora in memory, and the word map file.
#ifndef TORVANE_CORPUS_CORPUS_H_
#define TORVANE_CORPUS_CORPUS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corpus/text_splitter.h"
#include "corpus/word_map_file.h"

namespace torvane {

// One document: the word id of every token in reading order.
struct CorpusDocument {
  // `length` zeros, for a reader that overwrites every id.
  explicit CorpusDocument(int32_t length);
  explicit CorpusDocument(std::vector<int32_t> ids);
  CorpusDocument(std::vector<int32_t> ids, std::string raw_text);

  std::vector<int32_t> words;
  std::string raw;  // the line as read, line end included; only the raw-data reader sets it
  int32_t length;   // always words.size()
};

// The documents of one data file. For new data read against a trained model it also holds each
// document again under corpus-local ids (local_docs) and the map from local to trained ids.
struct Corpus {
  Corpus();
  // ndocs = `document_count` and that many empty slots in `docs` (none when it is 0 or less),
  // sized at once: the caller makes sure data backs the count before it asks for the slots.
  explicit Corpus(int32_t document_count);

  // Stores `document` at `index` when 0 <= index < ndocs and the list has that slot; otherwise
  // the document is discarded. Neither grows a list.
  void SetDocument(int32_t index, std::unique_ptr<CorpusDocument> document);
  void SetLocalDocument(int32_t index, std::unique_ptr<CorpusDocument> document);

  // Removes every document of both lists (size 0); ndocs, nwords and the map stay.
  void ClearDocuments();

  std::vector<std::unique_ptr<CorpusDocument>> docs;        // ids of the word map
  std::vector<std::unique_ptr<CorpusDocument>> local_docs;  // corpus-local ids (new data)
  // local_to_global[l]: the trained id of local id l. Local ids are dense (0 to nwords - 1),
  // so a flat array is the ordered map from local to trained id.
  std::vector<int32_t> local_to_global;
  int32_t ndocs = 0;
  int32_t nwords = 0;
};

}  // namespace torvane

#endif  // TORVANE_CORPUS_CORPUS_H_
