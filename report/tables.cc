// The CSV files: one header row, comma-separated fields, no comma after the last one, every text
// quoted where it must be. Probabilities and weights keep the six decimals of the model's files.
#include <algorithm>
#include <string>

#include "report/report.h"
#include "report/text_format.h"
#include "util/text_number.h"

namespace torvane::report {

// Turns the computed summaries into CSV rows, with ids resolved to text by two lookups that fall
// back to a number. The writers put a row together in a string and send it to the stream, and they
// take rows in index order, so topic and document numbers are positions in the vectors. Tables
// with a variable number of pairs are measured first and padded to the widest row. The theta table
// alone takes its rows from ThetaRow, using the report just for the alpha sum.
std::string DocumentName(const ReportInput& input, size_t index) {
  return index < input.names.size() ? input.names[index] : std::to_string(index);
}

std::string WordText(const ReportInput& input, int32_t word) {
  // A negative id wraps to a huge index here, so the sign is tested on `word` itself. Id 7 shows
  // as "#7" both when its text is empty and when it lies outside the map.
  const size_t at = static_cast<size_t>(word);
  if (word >= 0 && at < input.words.size() && !input.words[at].empty()) return input.words[at];
  return "#" + std::to_string(word);
}

void WriteTopicsCsv(std::ostream& out, const ReportInput& input, const Report& report) {
  // The longest top-word list sets the width for the header and all rows. With lists of 3 and 2
  // words, columns is 3 and the second row ends in one empty pair.
  size_t columns = 0;
  for (const TopicSummary& topic : report.topics) {
    columns = std::max(columns, topic.top_words.size());
  }
  std::string line =
      "topic,tokens,share,alpha,document_entropy,effective_words,exclusivity,corpus_distance,"
      "uniform_distance,umass,npmi";
  for (size_t r = 1; r <= columns; ++r) {
    line += ",word_" + std::to_string(r) + ",probability_" + std::to_string(r);
  }
  out << line << '\n';
  for (size_t k = 0; k < report.topics.size(); ++k) {
    const TopicSummary& t = report.topics[k];
    line = std::to_string(k) + ',' + std::to_string(t.tokens) + ',' + Number(t.share) + ',' +
           Number(t.alpha) + ',' + Number(t.document_entropy) + ',' + Number(t.effective_words) +
           ',' + Number(t.exclusivity) + ',' + Number(t.corpus_distance) + ',' +
           Number(t.uniform_distance) + ',' + Number(t.umass) + ',' + Number(t.npmi);
    for (size_t r = 0; r < columns; ++r) {
      line += ',';
      if (r < t.top_words.size()) {
        line += CsvField(WordText(input, t.top_words[r].word)) + ',' +
                Fixed6(t.top_words[r].probability);
      } else {
        // Together with the comma added above, this leaves two empty fields, the width of a filled
        // word and probability pair.
        line += ',';
      }
    }
    out << line << '\n';
  }
}

// One row per topic and word, so nothing is padded and a topic without top words adds no row.
// Ranks count from 1, topics from 0.
void WriteTopicWordsCsv(std::ostream& out, const ReportInput& input, const Report& report) {
  out << "topic,rank,word,probability\n";
  std::string line;
  for (size_t k = 0; k < report.topics.size(); ++k) {
    const std::vector<WordScore>& words = report.topics[k].top_words;
    for (size_t r = 0; r < words.size(); ++r) {
      line = std::to_string(k) + ',' + std::to_string(r + 1) + ',' +
             CsvField(WordText(input, words[r].word)) + ',' + Fixed6(words[r].probability) + '\n';
      out << line;
    }
  }
}

void WriteDocTopicsCsv(std::ostream& out, const ReportInput& input, const Report& report) {
  size_t columns = 0;
  for (const DocumentSummary& doc : report.documents) {
    columns = std::max(columns, doc.top_topics.size());
  }
  std::string line = "document,name,length";
  for (size_t r = 1; r <= columns; ++r) {
    line += ",topic_" + std::to_string(r) + ",weight_" + std::to_string(r);
  }
  out << line << '\n';
  for (size_t m = 0; m < report.documents.size(); ++m) {
    const DocumentSummary& doc = report.documents[m];
    // The document's number comes before its name, so rows stay distinct when two documents share
    // a name.
    line = std::to_string(m) + ',' + CsvField(DocumentName(input, m)) + ',' +
           std::to_string(doc.length);
    for (size_t r = 0; r < columns; ++r) {
      if (r < doc.top_topics.size()) {
        line +=
            ',' + std::to_string(doc.top_topics[r].index) + ',' + Fixed6(doc.top_topics[r].weight);
      } else {
        line += ",,";
      }
    }
    out << line << '\n';
  }
}

void WriteThetaCsv(std::ostream& out, const ReportInput& input, const Report& report) {
  const size_t topics = static_cast<size_t>(input.ntopics);
  std::string line;
  for (size_t k = 0; k < topics; ++k) {
    if (k > 0) line += ',';
    line += "topic_" + std::to_string(k);
  }
  out << line << '\n';
  // ThetaRow needs these counts to be zero on entry and leaves them zero, so one vector serves all
  // documents without being cleared here.
  std::vector<int32_t> counts(topics, 0);
  std::vector<double> row;
  for (size_t m = 0; m < input.doc_topics.size(); ++m) {
    ThetaRow(input, report.alpha_sum, m, counts, row);
    line.clear();
    for (size_t k = 0; k < topics; ++k) {
      if (k > 0) line += ',';
      AppendWeight(line, row[k]);
    }
    line += '\n';
    out << line;
  }
}

}  // namespace torvane::report
