// Files made by other programs, damaged or hostile, fed to every task through torvane-cli. Each
// run ends with its message and exit status, and a failing run changes no file.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "reliability/fixtures.h"
#include "support/test_support.h"

namespace torvane::testing {
namespace {

// Tables of damaged inputs are run through torvane-cli, one process per case. RunCases writes a
// small good model into a new directory, lays the case's files over it, takes a snapshot, runs the
// command, then compares the exit status and the end of the output. After a failing run the
// directory must equal the snapshot. Params() and Binary() build the file contents, and these
// constants are the closing messages that the failing cases expect.
constexpr char kFailTrain[] = "Fail to read training data!\n";
// Output is compared byte for byte, so this text has to match what the program prints, spelling
// included.
constexpr char kFailLoad[] = "Fail to load word-topic assignmetn file of the model!\n";
constexpr char kFailNew[] = "Fail to read new data!\n";

// The counts are strings so that a case can pass values such as -5 or 2147483647 unchanged into
// the parameter file.
std::string Params(const std::string& ntopics, const std::string& ndocs,
                   const std::string& nwords) {
  return "alpha=0.500000\nbeta=0.100000\nntopics=" + ntopics + "\nndocs=" + ndocs +
         "\nnwords=" + nwords + "\nliter=4\n";
}

// A linear congruential generator with a fixed seed gives the same bytes on each run. The shift
// takes high bits, since the low bits of such a generator repeat quickly, and the cast keeps eight
// of them. The first state is 3429651764, which gives 408 after the shift and the byte 0x98, so
// the content does not begin with a digit.
std::string Binary(size_t size) {
  std::string bytes;
  uint32_t state = 7;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 23);
  }
  return bytes;
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written before the run
  std::vector<std::string> args;  // "-dir <dir>" is inserted after the task flag
  int status;
  std::string output;  // the run's last lines, with "<d>" standing for the directory
  // A file the run writes and a part of its content that shows the input was read right.
  std::pair<std::string, std::string> produced = {};
};

// The search restarts at the front after each replacement, so `dir` must not itself contain "<d>",
// or the loop would not end.
std::string Expand(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("<d>")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // A good model of two documents over the words a, b, c, for the tasks that read one.
    const std::vector<std::pair<std::string, std::string>> model = {
        {"wordmap.txt", "3\na 1\nb 0\nc 2\n"},
        {"m.others", Params("2", "2", "3")},
        {"m.tassign", "0:0 1:1 \n2:0 \n"},
        {"new.dat", "1\na b\n"},
    };
    // In m.tassign each entry is word id and topic: "0:0 1:1" puts b in topic 0 and a in topic 1.
    // A failed write returns from RunCases and skips the remaining cases.
    for (const auto& [name, content] : model) ASSERT_TRUE(WriteFile(dir.File(name), content));
    // Written second, so a case that names wordmap.txt or new.dat replaces the good file, while
    // new names such as x.others stand beside the model.
    for (const auto& [name, content] : c.files) ASSERT_TRUE(WriteFile(dir.File(name), content));
    // Taken after the inputs are written and before the run, so that any later difference comes
    // from the run.
    const Snapshot before = TakeSnapshot(dir.path());
    std::vector<std::string> args = c.args;
    // The task flag has to stay first, so `args` needs at least one element here.
    args.insert(args.begin() + 1, {"-dir", dir.path()});
    args.insert(args.end(), {"-niters", "1", "-seed", "1"});
    std::string output;
    EXPECT_EQ(RunCli(args, &output), c.status) << output;
    const std::string expected = Expand(c.output, dir.path());
    // Without this guard a shorter output would wrap the subtraction below, and substr would
    // throw.
    ASSERT_GE(output.size(), expected.size()) << output;
    // Comparing just the tail leaves earlier progress lines free to change.
    EXPECT_EQ(output.substr(output.size() - expected.size()), expected) << output;
    if (c.status != 0) {
      EXPECT_EQ(TakeSnapshot(dir.path()), before);
    }
    if (!c.produced.first.empty()) {
      EXPECT_NE(ReadFile(dir.File(c.produced.first)).find(c.produced.second), std::string::npos)
          << c.produced.first;
    }
  }
}

TEST(BadInputTest, TrainingData) {
  const std::string long_word(24 << 20, 'x');  // one line of 24 MB
  // An oversized count is held at 2147483647, as the message for 99999999999 shows. A last line
  // with no newline still counts as a document, hence 2 of 3 for the truncated file. The NUL case
  // passes an explicit length because a C string would stop at its first NUL.
  RunCases({
      {"empty file",
       {{"t.dat", ""}},
       {"-est", "-dfile", "t.dat"},
       1,
       std::string("No document available!\n") + kFailTrain},
      {"binary bytes",
       {{"t.dat", Binary(4096)}},
       {"-est", "-dfile", "t.dat"},
       1,
       std::string("No document available!\n") + kFailTrain},
      {"negative count",
       {{"t.dat", "-3\na b\n"}},
       {"-est", "-dfile", "t.dat"},
       1,
       std::string("No document available!\n") + kFailTrain},
      {"count beyond 32 bits",
       {{"t.dat", "99999999999\na b\n"}},
       {"-est", "-dfile", "t.dat"},
       1,
       "Data file <d>t.dat ends after 1 of 2147483647 documents!\n" + std::string(kFailTrain)},
      {"huge count over two lines",
       {{"t.dat", "2000000000\na b\nc\n"}},
       {"-est", "-dfile", "t.dat"},
       1,
       "Data file <d>t.dat ends after 2 of 2000000000 documents!\n" + std::string(kFailTrain)},
      {"truncated inside a line",
       {{"t.dat", "3\na b\nc d e f"}},
       {"-est", "-dfile", "t.dat"},
       1,
       "Data file <d>t.dat ends after 2 of 3 documents!\n" + std::string(kFailTrain)},
      {"NUL bytes inside words",
       {{"t.dat", std::string("2\na\0b c\n\0\n", 11)}},
       {"-est", "-dfile", "t.dat", "-ntopics", "2"},
       0,
       "Saving the final model!\n"},
      {"a line of 24 MB",
       {{"t.dat", "2\n" + long_word + " a\na b\n"}},
       {"-est", "-dfile", "t.dat", "-ntopics", "2"},
       0,
       "Saving the final model!\n"},
  });
}

TEST(BadInputTest, SavedModel) {
  // Damaged parameters alone do not stop a continuation: empty and binary ones both end in a saved
  // model. A damaged assignment entry does stop it. Where kFailLoad stands alone, any message
  // printed before it goes unchecked.
  RunCases({
      {"empty parameter file",
       {{"x.others", ""}, {"x.tassign", ""}},
       {"-estc", "-model", "x"},
       0,
       "Saving the final model!\n"},
      {"binary parameter file",
       {{"x.others", Binary(512)}, {"x.tassign", "0:0 \n"}},
       {"-estc", "-model", "x"},
       0,
       "Saving the final model!\n"},
      {"binary assignment file",
       {{"x.others", Params("2", "2", "3")}, {"x.tassign", Binary(512)}},
       {"-estc", "-model", "x"},
       1,
       std::string("Invalid word-topic assignment line!\n") + kFailLoad},
      {"assignment file cut inside an entry",
       {{"x.others", Params("2", "2", "3")}, {"x.tassign", "0:0 1:1 \n2:"}},
       {"-estc", "-model", "x"},
       1,
       std::string("Invalid word-topic assignment line!\n") + kFailLoad},
      {"vocabulary beyond memory",
       {{"x.others", Params("2", "2", "2147483647")}},
       {"-estc", "-model", "x"},
       1,
       kFailLoad},
      {"negative vocabulary",
       {{"x.others", Params("2", "2", "-5")}},
       {"-inf", "-model", "x", "-dfile", "new.dat"},
       1,
       kFailLoad},
      {"CRLF model files",
       {{"x.others", "ntopics=2\r\nndocs=2\r\nnwords=3\r\nliter=4\r\n"},
        {"x.tassign", "0:0 1:1 \r\n2:0 \r\n"}},
       {"-estc", "-model", "x"},
       0,
       "Saving the final model!\n"},
  });
}

TEST(BadInputTest, WordMapAndNewData) {
  const std::string inf[] = {"-inf", "-model", "m", "-dfile", "new.dat"};
  const std::vector<std::string> infer(std::begin(inf), std::end(inf));
  // An expected output of "\n" asks merely that the output end with a newline, so the exit status
  // carries those cases. A word map may announce more entries than it holds, whereas a data file
  // may not. Ids are checked against the model's three words, so -1 and 2147483647 both fail.
  RunCases({
      {"empty word map",
       {{"wordmap.txt", ""}},
       infer,
       1,
       std::string("No word map available!\n") + kFailNew},
      {"binary word map",
       {{"wordmap.txt", Binary(2048)}},
       infer,
       1,
       std::string("No word map available!\n") + kFailNew},
      {"word map count beyond 32 bits",
       {{"wordmap.txt", "99999999999\na 1\nb 0\n"}},
       infer,
       0,
       "\n"},
      {"negative word map id", {{"wordmap.txt", "2\na -1\nb 0\n"}}, infer, 1, kFailNew},
      {"word map id beyond the model",
       {{"wordmap.txt", "2\na 1\nb 2147483647\n"}},
       infer,
       1,
       kFailNew},
      {"non-UTF-8 and CRLF words",
       {{"wordmap.txt", "3\r\n\xff\xfe 1\r\nb 0\r\n\xe4\xb8 2\r\n"},
        {"new.dat", "2\r\n\xff\xfe b\r\n\xe4\xb8\r\n"}},
       infer,
       0,
       "\n"},
      {"new data cut short",
       {{"new.dat", "5\na b\nc"}},
       infer,
       1,
       "Data file <d>new.dat ends after 2 of 5 documents!\n" + std::string(kFailNew)},
      {"binary new data", {{"new.dat", "3\n" + Binary(3000)}}, infer, 0, "\n"},
  });
}

}  // namespace
}  // namespace torvane::testing
