// Warnings about a command line that the parser reads without a word: entries it ignores, numbers
// it reads by their prefix, options given more than once. They go to standard error only
// (util/warning.h); what the parser does with the command line, what it prints on standard output
// and its result stay as they are, since scripts rely on them.
#ifndef TORVANE_RUN_OPTION_WARNINGS_H_
#define TORVANE_RUN_OPTION_WARNINGS_H_

#include <span>
#include <string>
#include <string_view>

namespace torvane {

// One option the parser knows: its name and whether it takes the entry after it as its value.
struct OptionShape {
  std::string_view name;
  bool takes_value;
};

// Walks `argv` as the parser does (a value is never read as an option) and warns, one line each,
// about: an unknown option (with the closest known name when one is near), together with the
// entry after it when that is no option; an entry that is neither an option nor a value; an
// option that stands last without its value; a number of -alpha, -beta, -ntopics, -niters,
// -savestep or -twords that does not convert whole (naming the value read from its prefix); an
// option given more than once, and more than one task flag.
void WarnAboutOptions(std::span<const std::string> argv, std::span<const OptionShape> known);

}  // namespace torvane

#endif  // TORVANE_RUN_OPTION_WARNINGS_H_
