/*
 * Builds documents and the corpus that owns them. Both setters pass through StoreIn, which either
 * takes the document into its slot or lets it be destroyed.
 */
#include "corpus/corpus.h"

#include <utility>

namespace torvane {

CorpusDocument::CorpusDocument(int32_t n) : words(n > 0 ? n : 0), length(n > 0 ? n : 0) {}

// Members are initialised in declaration order, so length is read from the filled words and not
// from the moved-from ids.
CorpusDocument::CorpusDocument(std::vector<int32_t> ids)
    : words(std::move(ids)), length(static_cast<int32_t>(words.size())) {}

CorpusDocument::CorpusDocument(std::vector<int32_t> ids, std::string raw_text)
    : words(std::move(ids)), raw(std::move(raw_text)), length(static_cast<int32_t>(words.size())) {}

Corpus::Corpus() = default;

Corpus::Corpus(int32_t document_count) : ndocs(document_count) {
  if (document_count > 0) docs.resize(document_count);
}

namespace {

void StoreIn(std::vector<std::unique_ptr<CorpusDocument>>& list, int32_t ndocs, int32_t index,
             std::unique_ptr<CorpusDocument> document) {
  // Both bounds matter: local_docs starts empty even when ndocs is positive, so nothing can be
  // stored there until it is resized.
  if (index < 0 || index >= ndocs || static_cast<size_t>(index) >= list.size()) return;
  list[index] = std::move(document);
}

}  // namespace

void Corpus::SetDocument(int32_t index, std::unique_ptr<CorpusDocument> document) {
  StoreIn(docs, ndocs, index, std::move(document));
}

void Corpus::SetLocalDocument(int32_t index, std::unique_ptr<CorpusDocument> document) {
  StoreIn(local_docs, ndocs, index, std::move(document));
}

void Corpus::ClearDocuments() {
  docs.clear();
  local_docs.clear();
}

}  // namespace torvane
