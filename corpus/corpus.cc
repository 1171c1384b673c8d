#include "corpus/corpus.h"

namespace torvane {

CorpusDocument::CorpusDocument(int32_t n) : words(n > 0 ? n : 0), length(n > 0 ? n : 0) {}
CorpusDocument::CorpusDocument(std::vector<int32_t> ids)
    : words(std::move(ids)), length(static_cast<int32_t>(words.size())) {}
CorpusDocument::CorpusDocument(std::vector<int32_t> ids, std::string raw_text)
    : words(std::move(ids)), raw(std::move(raw_text)), length(static_cast<int32_t>(words.size())) {}

Corpus::Corpus() = default;
Corpus::Corpus(int32_t) {}
void Corpus::SetDocument(int32_t, std::unique_ptr<CorpusDocument>) {}
void Corpus::SetLocalDocument(int32_t, std::unique_ptr<CorpusDocument>) {}
void Corpus::ClearDocuments() {}

}  // namespace torvane
