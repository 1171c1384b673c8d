#include "run/option_warnings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "util/text_number.h"
#include "util/warning.h"

namespace torvane {
namespace {

constexpr std::string_view kTaskFlags[] = {"-est", "-estc", "-inf"};
// Options whose values the parser reads by their numeric prefix, as atoi and atof would.
constexpr std::string_view kIntegerOptions[] = {"-ntopics", "-niters", "-savestep", "-twords"};
constexpr std::string_view kRealOptions[] = {"-alpha", "-beta"};

template <size_t N>
bool OneOf(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// True when the whole of `text` (white space around it aside) is a decimal integer in range.
bool WholeInteger(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// True when the whole of `text` is a finite decimal number.
bool WholeReal(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  double value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  return error == std::errc() && end == text.data() + text.size() &&
         value <= std::numeric_limits<double>::max() &&
         value >= -std::numeric_limits<double>::max();
}

std::string ShortestText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The number of single-character edits (insert, delete, replace, swap of neighbours) from a to b.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The known name a typo most likely meant: the same letters in another case, or one at most two
// edits away. Empty when none is that close, or when two are equally close.
std::optional<std::string_view> ClosestName(std::string_view entry,
                                            std::span<const OptionShape> known) {
  // Entries too long to be a typo of a name are not compared; the table stays small.
  if (entry.size() > 40) return std::nullopt;
  const std::string lowered = Lowered(entry);
  std::optional<std::string_view> best;
  size_t best_distance = 3;
  bool tie = false;
  for (const OptionShape& shape : known) {
    size_t distance = lowered == shape.name ? 0 : EditDistance(entry, shape.name);
    if (distance < best_distance) {
      best = shape.name;
      best_distance = distance;
      tie = false;
    } else if (distance == best_distance) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

const OptionShape* Find(std::string_view entry, std::span<const OptionShape> known) {
  for (const OptionShape& shape : known) {
    if (shape.name == entry) return &shape;
  }
  return nullptr;
}

void WarnAboutUnknown(std::span<const std::string> argv, size_t* i,
                      std::span<const OptionShape> known) {
  const std::string& entry = argv[*i];
  if (entry.size() < 2 || entry[0] != '-') {
    Warn("argument " + Quoted(entry) + " is ignored: it is neither an option nor a value\n");
    return;
  }
  std::string text = "unknown option " + Quoted(entry) + " is ignored";
  // What follows an unknown option is most likely its value: name it in the same line.
  if (*i + 1 < argv.size() && (argv[*i + 1].empty() || argv[*i + 1][0] != '-') &&
      Find(argv[*i + 1], known) == nullptr) {
    ++*i;
    text += ", and so is the " + Quoted(argv[*i]) + " after it";
  }
  if (std::optional<std::string_view> meant = ClosestName(entry, known)) {
    text += " (did you mean " + std::string(*meant) + "?)";
  }
  Warn(text + "\n");
}

void WarnAboutNumber(std::string_view name, std::string_view value) {
  std::string read;
  bool given = true;
  if (OneOf(name, kIntegerOptions)) {
    if (WholeInteger(value)) return;
    const int32_t number = ParseInt(value);
    read = IntText(number);
    given = number > 0;
  } else if (OneOf(name, kRealOptions)) {
    if (WholeReal(value)) return;
    double number = ParseDouble(value);
    if (number == 0) number = 0;  // "-x" reads as -0, which would show as "-0"
    read = ShortestText(number);
    given = number >= 0;
  } else {
    return;
  }
  Warn("option " + std::string(name) + ": " + Quoted(value) + " is not a number, read as " + read +
       (given ? "" : ", which counts as not given") + "\n");
}

std::string TimesText(size_t count) { return count == 2 ? "twice" : IntText(count) + " times"; }

}  // namespace

void WarnAboutOptions(std::span<const std::string> argv, std::span<const OptionShape> known) {
  // Name -> the values it was given, in order (an empty list entry for a flag).
  std::map<std::string_view, std::vector<std::string_view>> given;
  std::vector<std::string_view> tasks;
  for (size_t i = 0; i < argv.size(); ++i) {
    const OptionShape* shape = Find(argv[i], known);
    if (shape == nullptr) {
      WarnAboutUnknown(argv, &i, known);
      continue;
    }
    if (OneOf(shape->name, kTaskFlags)) {
      tasks.push_back(shape->name);
      continue;
    }
    if (!shape->takes_value) {
      given[shape->name].emplace_back();
      continue;
    }
    if (i + 1 >= argv.size()) {
      Warn("option " + std::string(shape->name) + " has no value and is ignored\n");
      continue;
    }
    ++i;
    given[shape->name].push_back(argv[i]);
    WarnAboutNumber(shape->name, argv[i]);
  }

  if (tasks.size() > 1) {
    if (std::all_of(tasks.begin(), tasks.end(),
                    [&](std::string_view t) { return t == tasks[0]; })) {
      Warn("option " + std::string(tasks[0]) + " is given " + TimesText(tasks.size()) + "\n");
    } else {
      std::string list;
      for (std::string_view task : tasks) list += (list.empty() ? "" : " ") + std::string(task);
      Warn("more than one task is given (" + list + "): the last one, " +
           std::string(tasks.back()) + ", counts\n");
    }
  }
  for (const OptionShape& shape : known) {
    auto found = given.find(shape.name);
    if (found == given.end() || found->second.size() < 2) continue;
    std::string text =
        "option " + std::string(shape.name) + " is given " + TimesText(found->second.size());
    if (shape.takes_value) text += ": the last value, " + Quoted(found->second.back()) + ", counts";
    Warn(text + "\n");
  }
}

}  // namespace torvane
