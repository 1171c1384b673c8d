// The small files read beside a model: document names and a run's output.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "report/report.h"
#include "util/line_reader.h"

namespace torvane::report {
namespace {

// Turns two kinds of text stream into vectors, one line at a time through LineReader. Names are
// kept line for line, while a run's output is filtered by two fixed prefixes and a check of both
// numbers; lines that fail are dropped without a message. Both readers clear their output first,
// so nothing from an earlier call survives.
std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole number or a whole decimal number: "12", "-3", "0.25", "1e-3"; nothing else.
bool ParseWhole(std::string_view text, double* value) {
  text = Trimmed(text);
  if (text.empty()) return false;
  // strtod needs a terminated string, which a view does not promise. If it stops before the end of
  // the copy, as it does on "12x", the text is refused.
  std::string copy(text);
  char* end = nullptr;
  const double parsed = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return false;
  *value = parsed;
  return true;
}

}  // namespace

// A blank line becomes an empty name instead of being skipped, so the entry at index m comes from
// line m, counting from 0.
void ReadNames(std::istream& in, std::vector<std::string>* names) {
  LineReader reader(in);
  std::string_view line;
  names->clear();
  while (reader.Next(&line)) names->emplace_back(WithoutLineEnd(line));
}

void ReadLikelihoodLines(std::istream& in, std::vector<LikelihoodPoint>* points) {
  static constexpr std::string_view kTraining = "Log-likelihood per token at iteration ";
  static constexpr std::string_view kHeldOut = "Held-out log-likelihood per token at iteration ";
  LineReader reader(in);
  std::string_view line;
  points->clear();
  while (reader.Next(&line)) {
    std::string_view text = WithoutLineEnd(line);
    bool held_out = false;
    if (text.starts_with(kHeldOut)) {
      text.remove_prefix(kHeldOut.size());
      held_out = true;
    } else if (text.starts_with(kTraining)) {
      text.remove_prefix(kTraining.size());
    } else {
      continue;
    }
    const size_t colon = text.find(": ");
    if (colon == std::string_view::npos) continue;
    double iteration = 0.0;
    double value = 0.0;
    // strtod also accepts "nan" and "inf": isfinite stops them as values, and a NaN iteration
    // fails the floor comparison because it equals nothing. "100: -7.25" gives a point; "1.5:
    // -7.25" does not.
    if (!ParseWhole(text.substr(0, colon), &iteration) ||
        !ParseWhole(text.substr(colon + 2), &value) || !std::isfinite(value) || iteration < 0 ||
        iteration > INT32_MAX || iteration != std::floor(iteration)) {
      continue;
    }
    points->push_back({static_cast<int32_t>(iteration), value, held_out});
  }
}

}  // namespace torvane::report
