#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "util/line_reader.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

// The line without its line end and the blanks and tabs around the number.
std::string_view Trimmed(std::string_view line) {
  const size_t begin = line.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const size_t end = line.find_last_not_of(" \t\r\n");
  return line.substr(begin, end - begin + 1);
}

// A whole number text: a learned prior is only ever written by WriteAlphaTo, so anything that is
// not one positive finite number per line is damage, never a format to be lenient about.
bool ParsePrior(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end && std::isfinite(*value) && *value > 0.0;
}

}  // namespace

void WriteAlphaTo(std::ostream& out, const std::vector<double>& alpha) {
  std::string text;
  char number[32];
  for (double value : alpha) {
    // "%.17g" without the process locale: seventeen significant digits read back exactly.
    auto result =
        std::to_chars(number, number + sizeof number, value, std::chars_format::general, 17);
    text.append(number, result.ptr);
    text += '\n';
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

int ReadAlphaFrom(std::istream& in, const std::string& path, int32_t topics,
                  std::vector<double>* alpha) {
  LineReader reader(in);
  std::string_view line;
  std::vector<double> values;
  int64_t line_number = 0;
  while (reader.Next(&line)) {
    ++line_number;
    const std::string_view text = Trimmed(line);
    if (text.empty()) continue;  // a blank line, such as an editor's extra line end
    double value = 0.0;
    if (!ParsePrior(text, &value)) {
      Emit("The alpha file " + path + " has no positive finite number on line " +
           IntText(line_number) + "!\n");
      return 1;
    }
    if (static_cast<int64_t>(values.size()) >= topics) {
      Emit("The alpha file " + path + " holds more than " + IntText(topics) +
           " values, one per topic of the model!\n");
      return 1;
    }
    values.push_back(value);
  }
  if (static_cast<int64_t>(values.size()) != topics) {
    Emit("The alpha file " + path + " holds " + IntText(static_cast<int64_t>(values.size())) +
         " values; the model has " + IntText(topics) + " topics!\n");
    return 1;
  }
  alpha->swap(values);
  return 0;
}

int ReadAlphaFile(const std::string& path, int32_t topics, std::vector<double>* alpha) {
  std::ifstream in;
  if (!OpenForReading(path, in)) {
    Emit("Cannot open file: " + path + "\n");
    return 1;
  }
  return ReadAlphaFrom(in, path, topics, alpha);
}

int ReadTopicAlphaIfPresent(const std::string& path, TopicModel& model) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    model.topic_alpha.clear();
    return 0;
  }
  if (ReadAlphaFile(path, model.ntopics, &model.topic_alpha) != 0) return 1;
  // The parameter file's alpha is their mean to six decimals; the values themselves say it
  // exactly.
  double sum = 0.0;
  for (double value : model.topic_alpha) sum += value;
  model.alpha = sum / model.ntopics;
  return 0;
}

}  // namespace torvane
