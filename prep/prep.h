// torvane-prep: turns folders of raw text into the corpus data file the engine reads (the count
// line, then one tokenised document per line), with the documents' names and the vocabulary
// beside it.
//
// The road of one run: inputs.h lists the files and cuts them into units of work; each worker
// thread reads a unit, decodes it (decoder.h), splits it into documents (documents.h), tokenises
// them (tokenizer.h) and counts the words in its own vocabulary (vocabulary.h); the counts are
// then merged and pruned, and the three files are written together (output.h).
#ifndef TORVANE_PREP_PREP_H_
#define TORVANE_PREP_PREP_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace torvane::prep {

// Exit statuses of torvane-prep.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;    // nothing was written
inline constexpr int kExitSkipped = 2;  // written, but some inputs were skipped

enum class InputMode { kFiles, kLines, kJsonLines };

struct TokenOptions {
  bool keep_case = false;
  bool keep_numbers = false;
  // Minimum length in code points of a token without an ideograph or kana; those with one need 1.
  int min_length = 2;
  std::string token_regex;  // empty: ICU's word break iterator
};

struct PrepOptions {
  std::vector<std::string> inputs;  // files, folders, "-" for standard input
  std::string output;               // FILE.dat
  InputMode mode = InputMode::kFiles;
  std::string json_field;       // --jsonl FIELD
  std::string json_name_field;  // --jsonl FIELD,NAMEFIELD (may stay empty)
  std::string encoding;         // empty: UTF-8
  TokenOptions tokens;
  std::vector<std::string> stopword_lists = {"en", "zh"};
  std::vector<std::string> stopword_files;
  int64_t min_df = 2;
  double max_df = 0.5;
  int64_t max_vocab = 0;      // 0: no limit
  std::string vocab_from;     // a model's wordmap.txt: keep exactly its words
  int threads = 0;            // 0: every core
  bool show_progress = true;  // on standard error, when it is a terminal
  // Files read line by line are cut into pieces of about this size for the workers: large
  // enough to amortise a piece's set-up, small enough to spread one big file over every core
  // (tests make it small).
  int64_t piece_bytes = int64_t{4} << 20;
};

// Parses the command line (argv[0] is the program). Returns kExitOk with `*options` filled, or
// prints one line to `err` and returns kExitError. `*done` is set when the run is over already
// (--help, --version: their text went to `out`).
int ParseArguments(int argc, const char* const* argv, PrepOptions* options, bool* done,
                   std::ostream& out, std::ostream& err);

// Runs one preparation. Prints the summary to `out` and errors and progress to `err`; returns
// one of the exit statuses above. On kExitError no output file was replaced.
int RunPrep(const PrepOptions& options, std::ostream& out, std::ostream& err);

// The names of the three files written for `output` ("corpus.dat" gives "corpus.names" and
// "corpus.vocab.tsv"; a name without ".dat" gets the suffixes appended).
std::string NamesPathFor(const std::string& output);
std::string VocabPathFor(const std::string& output);

}  // namespace torvane::prep

#endif  // TORVANE_PREP_PREP_H_
