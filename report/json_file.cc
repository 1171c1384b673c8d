// report.json: everything of the tables and the page, for programs. Its keys are listed in the
// man page and the README; a change of them is a change of the file's version.
#include <string>

#include "report/report.h"
#include "report/text_format.h"

namespace torvane::report {
namespace {

// An unquoted null marks a source that was not used. For names this includes a file found beside
// the data whose count did not match the documents, because LoadReportInput then leaves names_path
// empty.
std::string PathOrNull(const std::string& path) { return path.empty() ? "null" : JsonString(path); }

}  // namespace

// The JSON is put together by hand. JsonString supplies the quotes around strings, so none are
// written here, and whatever Number returns must itself be a valid JSON value because it goes in
// bare. The text buffer is refilled for each topic and document and written out at once, which
// keeps memory use to one entry at a time.
void WriteReportJson(std::ostream& out, const ReportInput& input, const Report& report) {
  std::string text = "{\n\"format\": \"torvane-report\",\n\"version\": 1,\n";
  text += "\"model\": {\"dir\": " + JsonString(input.dir) +
          ", \"name\": " + JsonString(input.name) +
          ", \"topics\": " + std::to_string(input.ntopics) +
          ", \"documents\": " + std::to_string(input.doc_words.size()) +
          ", \"words\": " + std::to_string(input.nwords) +
          ", \"tokens\": " + std::to_string(report.tokens) +
          ", \"iteration\": " + std::to_string(input.liter) +
          ", \"alpha\": " + Number(input.alpha) + ", \"alpha_sum\": " + Number(report.alpha_sum) +
          ", \"alpha_from_file\": " + (input.alpha_from_file ? "true" : "false") +
          ", \"beta\": " + Number(input.beta) + "},\n";
  text += "\"sources\": {\"names\": " + PathOrNull(input.names_path) +
          ", \"data\": " + PathOrNull(input.data_path) +
          ", \"log\": " + PathOrNull(input.log_path) +
          ", \"coherence_documents\": " + std::to_string(report.reference_documents) + "},\n";
  out << text;

  out << "\"topics\": [";
  for (size_t k = 0; k < report.topics.size(); ++k) {
    const TopicSummary& t = report.topics[k];
    // The separator goes in front of each entry except the first, as JSON allows no comma after
    // the last one. With no topics the array is still closed properly.
    text = k > 0 ? ",\n" : "\n";
    // Alpha is written for each topic whether or not it came from a file, unlike the page's table,
    // which drops the column; "alpha_from_file" above tells the two cases apart.
    text += "{\"topic\": " + std::to_string(k) + ", \"tokens\": " + std::to_string(t.tokens) +
            ", \"share\": " + Number(t.share) + ", \"alpha\": " + Number(t.alpha) +
            ", \"document_entropy\": " + Number(t.document_entropy) +
            ", \"effective_words\": " + Number(t.effective_words) +
            ", \"exclusivity\": " + Number(t.exclusivity) +
            ", \"corpus_distance\": " + Number(t.corpus_distance) +
            ", \"uniform_distance\": " + Number(t.uniform_distance) +
            ", \"umass\": " + Number(t.umass) + ", \"npmi\": " + Number(t.npmi) + ", \"words\": [";
    for (size_t r = 0; r < t.top_words.size(); ++r) {
      if (r > 0) text += ", ";
      text += "{\"word\": " + JsonString(WordText(input, t.top_words[r].word)) +
              ", \"probability\": " + Number(t.top_words[r].probability) + "}";
    }
    text += "], \"documents\": [";
    for (size_t r = 0; r < t.representative.size(); ++r) {
      const DocumentWeight& d = t.representative[r];
      if (r > 0) text += ", ";
      // The number is also the position of that document in the "documents" array below, so a
      // program can go from one to the other by index.
      text += "{\"document\": " + std::to_string(d.index) +
              ", \"name\": " + JsonString(DocumentName(input, static_cast<size_t>(d.index))) +
              ", \"weight\": " + Number(d.weight) + "}";
    }
    text += "]}";
    out << text;
  }
  out << "\n],\n\"documents\": [";
  // Covers the whole report, without the limit that kTableDocuments sets for the page.
  for (size_t m = 0; m < report.documents.size(); ++m) {
    const DocumentSummary& doc = report.documents[m];
    text = m > 0 ? ",\n" : "\n";
    text += "{\"document\": " + std::to_string(m) +
            ", \"name\": " + JsonString(DocumentName(input, m)) +
            ", \"length\": " + std::to_string(doc.length) + ", \"topics\": [";
    for (size_t r = 0; r < doc.top_topics.size(); ++r) {
      if (r > 0) text += ", ";
      text += "{\"topic\": " + std::to_string(doc.top_topics[r].index) +
              ", \"weight\": " + Number(doc.top_topics[r].weight) + "}";
    }
    text += "]}";
    out << text;
  }
  // Both series share this array in the order of input.likelihood and are told apart by
  // "held_out". Without a log the key remains, with an empty array.
  out << "\n],\n\"likelihood\": [";
  for (size_t i = 0; i < input.likelihood.size(); ++i) {
    const LikelihoodPoint& p = input.likelihood[i];
    out << (i > 0 ? ",\n" : "\n") << "{\"iteration\": " << p.iteration
        << ", \"value\": " << Number(p.value)
        << ", \"held_out\": " << (p.held_out ? "true" : "false") << "}";
  }
  out << "\n]\n}\n";
}

}  // namespace torvane::report
