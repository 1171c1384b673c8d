// torvane-report from arbitrary bytes: a parameter file, an assignment file, a word map, a
// per-topic alpha file, a names file and a run's log (separated by "====" lines), read, summarised
// and written in memory. Every number written must be finite, and nothing may crash.
#include <cstdlib>
#include <sstream>

#include "fuzz/support.h"
#include "report/report.h"

namespace {

// "nan" or "inf" as a number prints them: not inside a word of the page's own text, such as
// "held-out (inference)".
bool HoldsNonFiniteNumber(const std::string& text) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (const char* needle : {"nan", "inf"}) {
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      const bool letter_before = at > 0 && is_letter(text[at - 1]);
      const bool letter_after = at + 3 < text.size() && is_letter(text[at + 3]);
      if (!letter_before && !letter_after) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  auto files = fuzz::SplitFiles(fuzz::AsText(data, size), 6);
  fuzz::PutFile("model.others", files[0]);
  fuzz::PutFile("model.tassign", files[1]);
  fuzz::PutFile("wordmap.txt", files[2]);
  const std::string alpha = fuzz::ScratchDir() + "model.alpha";
  if (files[3].empty()) {
    std::remove(alpha.c_str());
  } else {
    fuzz::PutFile("model.alpha", files[3]);
  }
  report::ReportOptions options;
  options.dir = fuzz::ScratchDir();
  options.model = "model";
  options.top = 5;
  options.names = files[4].empty() ? "" : fuzz::PutFile("model.names", files[4]);
  options.log = fuzz::PutFile("run.log", files[5]);
  // Keep each input cheap: a valid model of a huge declared size only makes the fuzzer slow
  // (the loader and the memory check refuse what the machine cannot hold).
  std::ostringstream err;
  report::ReportInput input;
  if (!report::LoadReportInput(options, &input, err)) return 0;
  if (input.ntopics > (1 << 12) || input.nwords > (1 << 16)) return 0;
  report::Report result;
  if (!report::BuildReport(input, report::ReportSettings(), &result, err)) return 0;
  std::ostringstream out;
  report::WriteTopicsCsv(out, input, result);
  report::WriteDocTopicsCsv(out, input, result);
  report::WriteThetaCsv(out, input, result);
  report::WriteReportJson(out, input, result);
  report::WriteHtmlPage(out, input, result);
  const std::string text = out.str();
  if (HoldsNonFiniteNumber(text)) {
    // Only a word or name from the input may hold these letters.
    for (const std::string& word : input.words) {
      if (word.find("nan") != std::string::npos || word.find("inf") != std::string::npos) {
        return 0;
      }
    }
    for (const std::string& name : input.names) {
      if (name.find("nan") != std::string::npos || name.find("inf") != std::string::npos) {
        return 0;
      }
    }
    if (options.dir.find("inf") == std::string::npos) abort();
  }
  return 0;
}
