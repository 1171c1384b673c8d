// The man page and the bash completion of torvane-cli name exactly the options its -h names.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace torvane {
namespace {

using testing::ReadFile;
using testing::RunCli;
using Names = std::set<std::string>;

// The options -h lists: every line that starts with two spaces and a hyphen names one, or two
// as "-h, --help".
Names HelpOptions() {
  std::string help;
  EXPECT_EQ(RunCli({"-h"}, &help), 0);
  Names names;
  std::istringstream lines(help);
  const std::regex option(R"(^  (-[-a-z]+)(, (-[-a-z]+))?)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, option)) continue;
    names.insert(match[1]);
    if (match[3].matched) names.insert(match[3]);
  }
  return names;
}

// The options the man page describes: the tag line after each .TP of its TASKS and OPTIONS
// sections, with roff's escaped hyphens read as hyphens.
Names ManPageOptions(const std::string& page) {
  Names names;
  std::istringstream lines(page);
  std::string section;
  bool tag = false;
  const std::regex option(R"((\\-)+[a-z]+)");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    if (section != "TASKS" && section != "OPTIONS") continue;
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
      names.insert(std::regex_replace(it->str(), std::regex(R"(\\-)"), "-"));
    }
  }
  return names;
}

TEST(ManPageTest, EveryOptionOfTheHelpIsInTheManPageAndTheReverse) {
  const Names help = HelpOptions();
  ASSERT_GT(help.size(), 15u);  // the tasks, the options, the extensions, -h and --version
  EXPECT_TRUE(help.count("--version"));
  const std::string page = ReadFile(TORVANE_SOURCE_DIR "/man/torvane-cli.1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(ManPageOptions(page), help);
}

TEST(ManPageTest, TheCompletionOffersEveryOption) {
  const std::string script = ReadFile(TORVANE_SOURCE_DIR "/completion/torvane-cli");
  ASSERT_FALSE(script.empty());
  for (const std::string& name : HelpOptions()) {
    const std::regex word("(^|[\\s\"])" + std::regex_replace(name, std::regex("-"), "\\-") +
                          "([\\s\"|)]|$)");
    EXPECT_TRUE(std::regex_search(script, word)) << name;
  }
}

// The samplers the parser accepts, read from its message for one it does not know
// ("... give dense, sparse or mh!").
Names AcceptedSamplers() {
  std::string out;
  EXPECT_EQ(RunCli({"-est", "-dfile", "x.dat", "-sampler", "none"}, &out), 1);
  Names names;
  const std::regex word(R"(\b[a-z]+\b)");
  const size_t from = out.find("give ");
  const std::string list = from == std::string::npos ? "" : out.substr(from + 5);
  for (std::sregex_iterator it(list.begin(), list.end(), word), end; it != end; ++it) {
    if (it->str() != "or") names.insert(it->str());
  }
  return names;
}

TEST(ManPageTest, TheHelpTheManPageAndTheCompletionNameEverySampler) {
  const Names samplers = AcceptedSamplers();
  ASSERT_GE(samplers.size(), 3u);
  std::string help;
  ASSERT_EQ(RunCli({"-h"}, &help), 0);
  const std::string page = ReadFile(TORVANE_SOURCE_DIR "/man/torvane-cli.1");
  const std::string script = ReadFile(TORVANE_SOURCE_DIR "/completion/torvane-cli");
  for (const std::string& name : samplers) {
    const std::regex word("\\b" + name + "\\b");
    EXPECT_TRUE(std::regex_search(help, word)) << name;
    EXPECT_NE(page.find(".B " + name + "\n"), std::string::npos) << name;
    EXPECT_TRUE(std::regex_search(script, std::regex("compgen -W \"[^\"]*\\b" + name + "\\b")))
        << name;
  }
}

}  // namespace
}  // namespace torvane
