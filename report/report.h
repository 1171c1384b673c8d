// torvane-report: reads a saved model or inference result (its parameter file, assignment file
// and the word map, with the engine's own loaders) and writes tables, per-topic diagnostics and
// one self-contained HTML page about it. Nothing here changes a model's files.
#ifndef TORVANE_REPORT_REPORT_H_
#define TORVANE_REPORT_REPORT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace torvane::report {

// ---- Command line.

struct ReportOptions {
  std::string dir;                    // model directory, always ending in "/"
  std::string model = "model-final";  // NAME of DIR/NAME.others, NAME.tassign, NAME.alpha
  std::string data;                   // data file for coherence; empty: the model's documents
  std::string names;                  // document names; empty: DATA's .names when it exists
  std::string log;                    // a run's output with log-likelihood lines
  int32_t top = 10;                   // top words per topic (also the words of coherence)
  std::string out;                    // output folder, ending in "/" (default DIR/NAME-report/)
};

inline constexpr int32_t kMaxTopWords = 100;

// 0 with `*options` filled; 1 with `*error` set to one line (no line end) for a bad command line;
// 2 when the help text was asked for, 3 for the version.
int ParseReportArguments(const std::vector<std::string>& args, ReportOptions* options,
                         std::string* error);
extern const char* const kReportUsage;

// ---- What is read.

struct LikelihoodPoint {
  int32_t iteration;
  double value;
  bool held_out;  // an inference run's held-out line
};

struct ReportInput {
  std::string dir;
  std::string name;
  int32_t ntopics = 0;  // K
  int32_t nwords = 0;   // V: the larger of the parameter file's count and the word map's entries
  int32_t liter = 0;
  double alpha = 0.0;  // the parameter file's alpha (the mean when per-topic values exist)
  double beta = 0.0;
  std::vector<double> topic_alpha;  // K values: NAME.alpha when it exists, else alpha each
  bool alpha_from_file = false;
  std::vector<std::string> words;                // V; "" where the word map has no text
  std::vector<std::vector<int32_t>> doc_words;   // M rows of word ids
  std::vector<std::vector<int32_t>> doc_topics;  // M rows, one topic per token
  std::vector<std::string> names;                // M names, or empty (documents by number)
  std::string names_path;
  // Documents of the data file, by word id, for coherence; empty when the model's own
  // documents serve (no data file given).
  std::vector<std::vector<int32_t>> reference_docs;
  std::string data_path;
  std::vector<LikelihoodPoint> likelihood;
  std::string log_path;
};

// Reads everything `options` names into `*input`. True on success; false after one or more
// lines on `err` naming the file and the problem (the engine's loaders print their own).
bool LoadReportInput(const ReportOptions& options, ReportInput* input, std::ostream& err);

// Document names: one per line, line ends (LF or CR LF) removed. Never fails.
void ReadNames(std::istream& in, std::vector<std::string>* names);
// Every "Log-likelihood per token at iteration I: L" and "Held-out log-likelihood per token at
// iteration I: L" line of a run's output, in file order; other lines are skipped.
void ReadLikelihoodLines(std::istream& in, std::vector<LikelihoodPoint>* points);

// ---- What is computed.

struct WordScore {
  int32_t word;
  double probability;  // phi: (n_kw + beta) / (n_k + V beta)
};

struct DocumentWeight {
  int32_t index;  // document or topic, by context
  double weight;  // theta: (n_mk + alpha_k) / (n_m + sum of alpha)
};

struct TopicSummary {
  int64_t tokens = 0;
  double share = 0.0;  // tokens / all tokens
  double alpha = 0.0;
  double document_entropy = 0.0;
  double effective_words = 0.0;
  double exclusivity = 0.0;
  double corpus_distance = 0.0;
  double uniform_distance = 0.0;
  double umass = 0.0;
  double npmi = 0.0;
  std::vector<WordScore> top_words;            // by falling probability, then word id
  std::vector<DocumentWeight> representative;  // documents, by falling weight, then index
};

struct DocumentSummary {
  int32_t length = 0;
  std::vector<DocumentWeight> top_topics;  // topics, by falling weight, then topic number
};

struct ReportSettings {
  int32_t top_words = 10;
  int32_t top_topics = 5;      // per document
  int32_t representative = 5;  // documents per topic
};

struct Report {
  int64_t tokens = 0;
  double alpha_sum = 0.0;
  int32_t reference_documents = 0;  // documents coherence was counted over
  std::vector<TopicSummary> topics;
  std::vector<DocumentSummary> documents;
};

// Fills the word part of every topic: tokens, share, top words, effective number of words,
// exclusivity and both distances. False after a message on `err` when memory is short.
bool SummarizeTopicWords(const ReportInput& input, const ReportSettings& settings, Report* report,
                         std::ostream& err);
// Fills the document part: every document's top topics, each topic's document entropy and
// representative documents.
void SummarizeDocuments(const ReportInput& input, const ReportSettings& settings, Report* report);
// UMass coherence and NPMI of each topic's top words over `docs` (word ids), counted by
// documents. Needs the top words.
void ScoreCoherence(const std::vector<std::vector<int32_t>>& docs, int32_t nwords, Report* report);
// All three in order.
bool BuildReport(const ReportInput& input, const ReportSettings& settings, Report* report,
                 std::ostream& err);

// Row `doc` of theta into `row` (K values); `counts` is K zeros on entry and on return.
void ThetaRow(const ReportInput& input, double alpha_sum, size_t doc, std::vector<int32_t>& counts,
              std::vector<double>& row);

// ---- What is written (each file whole, through the atomic writer).

// The display name of document `index`: its name, or its number from 0.
std::string DocumentName(const ReportInput& input, size_t index);
// The display text of word `word`: its text, or "#" and its id when the map has none.
std::string WordText(const ReportInput& input, int32_t word);

void WriteTopicsCsv(std::ostream& out, const ReportInput& input, const Report& report);
void WriteTopicWordsCsv(std::ostream& out, const ReportInput& input, const Report& report);
void WriteDocTopicsCsv(std::ostream& out, const ReportInput& input, const Report& report);
void WriteThetaCsv(std::ostream& out, const ReportInput& input, const Report& report);
void WriteReportJson(std::ostream& out, const ReportInput& input, const Report& report);
void WriteHtmlPage(std::ostream& out, const ReportInput& input, const Report& report);

// Writes every file into options.out (made when missing). True on success; false after a line
// on `err` naming the file that could not be written.
bool WriteReportFiles(const ReportOptions& options, const ReportInput& input, const Report& report,
                      std::ostream& err);

// The whole program: 0 success, 1 failure, 2 bad command line.
int RunReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace torvane::report

#endif  // TORVANE_REPORT_REPORT_H_
