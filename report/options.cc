/*
 * Holds the usage text and turns the command line into ReportOptions. ParseReportArguments reads
 * the arguments once from left to right into a local copy, which replaces the caller's options
 * only on success. It returns 0 for a usable command line, 1 for a bad one with the reason in
 * error, 2 for help and 3 for version; these are not the exit statuses that the usage text lists.
 */
#include <charconv>
#include <string_view>

#include "report/report.h"

namespace torvane::report {

const char* const kReportUsage =
    R"(Usage: torvane-report DIR [OPTIONS]
Writes tables, per-topic diagnostics and an HTML page about a saved model or an inference result
of DIR (its NAME.others, NAME.tassign and DIR/wordmap.txt; NAME.alpha when it exists).

Options:
  --model NAME     the model or inference result to report on (default model-final)
  --data FILE      a data file (count line, one document per line) whose documents the coherence
                   scores are counted over (default: the documents of NAME.tassign)
  --names FILE     document names, one per line in document order (default: FILE.names beside
                   the data file, when it exists)
  --log FILE       a run's output; its log-likelihood lines (-llstep) become a chart
  --top N          top words per topic, shown and scored for coherence (1 to 100, default 10)
  --out DIR        output folder (default DIR/NAME-report/)
  -h, --help       print this text
  --version        print the version

Writes topics.csv, topic-words.csv, doc-topics.csv, theta.csv, report.json and index.html.
Exit status: 0 when every file was written, 1 when an input could not be read or a file could
not be written, 2 for a bad command line.
)";

namespace {

// An empty path stays empty and so keeps meaning the current directory; a slash would turn it into
// the root.
std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

int ParseReportArguments(const std::vector<std::string>& args, ReportOptions* options,
                         std::string* error) {
  ReportOptions parsed;
  // A flag of its own, because an empty DIR argument counts as given but leaves parsed.dir empty.
  bool have_dir = false;
  bool have_out = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Help and version end the parsing at once, so mistakes later in the line go unreported, while
    // an earlier one has already returned 1.
    if (arg == "-h" || arg == "--help") return 2;
    if (arg == "--version") return 3;
    // A lone "-" is not an option and is taken as the directory.
    if (arg.size() > 1 && arg[0] == '-') {
      std::string_view name = arg;
      std::string value;
      bool inline_value = false;
      // The split is at the first '=', so a value may hold more of them: --data=a=b.dat gives
      // "a=b.dat".
      if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
        name = arg.substr(0, equals);
        value = std::string(arg.substr(equals + 1));
        inline_value = true;
      }
      if (name != "--model" && name != "--data" && name != "--names" && name != "--log" &&
          name != "--top" && name != "--out") {
        *error = "unknown option " + std::string(name);
        return 1;
      }
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          *error = "option " + std::string(name) + " needs a value";
          return 1;
        }
        // The next argument is taken whatever it looks like: after --names, even "--help" is a
        // value.
        value = args[++i];
      }
      if (value.empty()) {
        *error = "option " + std::string(name) + " needs a value";
        return 1;
      }
      if (name == "--model") {
        if (value.find('/') != std::string::npos) {
          *error = "--model takes a name inside DIR, not a path: " + value;
          return 1;
        }
        parsed.model = value;
      } else if (name == "--data") {
        parsed.data = value;
      } else if (name == "--names") {
        parsed.names = value;
      } else if (name == "--log") {
        parsed.log = value;
      } else if (name == "--out") {
        parsed.out = WithSlash(value);
        have_out = true;
      } else {
        int32_t top = 0;
        // from_chars stops at the first character that does not fit, so the end pointer is
        // compared too: "10x" would otherwise pass as 10. A number too large for int32_t is
        // reported in ec.
        const auto result = std::from_chars(value.data(), value.data() + value.size(), top);
        if (result.ec != std::errc() || result.ptr != value.data() + value.size() || top < 1 ||
            top > kMaxTopWords) {
          *error = "--top takes a whole number from 1 to " + std::to_string(kMaxTopWords) +
                   ", not " + value;
          return 1;
        }
        parsed.top = top;
      }
    } else if (!have_dir) {
      parsed.dir = WithSlash(std::string(arg));
      have_dir = true;
    } else {
      *error = "one model directory only; unexpected " + std::string(arg);
      return 1;
    }
  }
  if (!have_dir) {
    *error = "no model directory given";
    return 1;
  }
  // Done after the loop because --model may come after DIR. DIR "runs" with model "m1" gives
  // "runs/m1-report/".
  if (!have_out) parsed.out = parsed.dir + parsed.model + "-report/";
  *options = std::move(parsed);
  return 0;
}

}  // namespace torvane::report
