/*
 * Runs the report command from its arguments to the files on disk. RunReportCommand parses the
 * options, loads the input, has BuildReport fill the Report and passes both to WriteReportFiles,
 * each step starting only if the one before succeeded. The exit code is 0 for success, help and
 * version, 1 for a failed step and 2 for bad arguments.
 */
#include <filesystem>
#include <system_error>

#include "report/report.h"
#include "torvane/version.h"
#include "util/file_writer.h"

namespace torvane::report {

// The file names are appended to options.out as it stands, so it has to end with a separator.
// Writing stops at the first failure, and files finished before it stay in the folder.
bool WriteReportFiles(const ReportOptions& options, const ReportInput& input, const Report& report,
                      std::ostream& err) {
  std::error_code ec;
  std::filesystem::create_directories(options.out, ec);
  if (ec) {
    err << "torvane-report: cannot make the folder " << options.out << ": " << ec.message() << "\n";
    return false;
  }
  struct File {
    const char* name;
    void (*write)(std::ostream&, const ReportInput&, const Report&);
  };
  // Each writer gets the same input and report, so a new output file needs only a row here.
  static constexpr File kFiles[] = {
      {"topics.csv", WriteTopicsCsv},        {"topic-words.csv", WriteTopicWordsCsv},
      {"doc-topics.csv", WriteDocTopicsCsv}, {"theta.csv", WriteThetaCsv},
      {"report.json", WriteReportJson},      {"index.html", WriteHtmlPage},
  };
  for (const File& file : kFiles) {
    const std::string path = options.out + file.name;
    if (!WriteFileReplacing(path, [&](std::ostream& out) { file.write(out, input, report); })) {
      err << "torvane-report: cannot write " << path << "\n";
      return false;
    }
  }
  return true;
}

int RunReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ReportOptions options;
  std::string error;
  // These values are the parser's own and not exit codes: its 2 asks for the usage text and ends
  // with 0, while an unlisted value is an error and ends with 2.
  switch (ParseReportArguments(args, &options, &error)) {
    case 0:
      break;
    case 2:
      out << kReportUsage;
      return 0;
    case 3:
      out << "torvane-report " << TORVANE_VERSION << "\n";
      return 0;
    default:
      err << "torvane-report: " << error << "\n(torvane-report --help lists the options)\n";
      return 2;
  }
  ReportInput input;
  if (!LoadReportInput(options, &input, err)) return 1;
  ReportSettings settings;
  settings.top_words = options.top;
  Report report;
  try {
    if (!BuildReport(input, settings, &report, err)) return 1;
    if (!WriteReportFiles(options, input, report, err)) return 1;
  } catch (const std::bad_alloc&) {
    err << "torvane-report: not enough memory for the report\n";
    return 1;
  }
  out << "Wrote the report of " << input.ntopics << " topics and " << input.doc_words.size()
      << " documents to " << options.out << "index.html\n";
  return 0;
}

}  // namespace torvane::report
