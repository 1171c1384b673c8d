// Whole runs of torvane-prep: inputs to the three files, stop words, pruning, names, threads,
// failures and their exit statuses, and the engine reading the result.
#include "prep/prep.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace torvane::prep {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// A status of -1 means that nothing has run yet. The three file texts are copies, so they outlive
// a later run that writes to the same place.
struct Result {
  int status = -1;
  std::string out, err, dat, names, vocab;
};

// Runs torvane-prep in this process with `args`; the output is `dir`/out.dat.
Result Prep(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "torvane-prep");
  args.push_back("--output");
  args.push_back(dir.File("out.dat"));
  // The pointers refer to the strings in `args`, which therefore must not change from here on.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  PrepOptions options;
  Result result;
  std::ostringstream out, err;
  bool done = false;
  result.status =
      ParseArguments(static_cast<int>(argv.size()), argv.data(), &options, &done, out, err);
  // Refused arguments keep the parser's status, and the run itself does not start.
  if (result.status == kExitOk) result.status = RunPrep(options, out, err);
  result.out = out.str();
  result.err = err.str();
  // The files are read whatever the status. After a failed run this gives what stood there before,
  // which is how the failure tests see that an earlier file survived.
  result.dat = ReadFile(dir.File("out.dat"));
  result.names = ReadFile(dir.File("out.names"));
  result.vocab = ReadFile(dir.File("out.vocab.tsv"));
  return result;
}

// The vocabulary file's status of `word`, or "" when the word is not listed.
std::string StatusOf(const std::string& vocab, const std::string& word) {
  std::istringstream in(vocab);
  std::string line;
  while (std::getline(in, line)) {
    // The tab belongs to the comparison, so that "cat" does not match the line of "cats". The
    // status is the last column, hence the search from the right.
    if (line.compare(0, word.size() + 1, word + "\t") == 0)
      return line.substr(line.rfind('\t') + 1);
  }
  return "";
}

TEST(PrepTest, FolderBecomesDataFileWithNamesAndVocabulary) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("in/sub"));
  std::filesystem::create_directories(dir.File("in/.git"));
  WriteFile(dir.File("in/b.txt"), "The cats chase mice.\n");
  WriteFile(dir.File("in/a.txt"),
            "\xEF\xBB\xBF"
            "Cats and DOGS chase the cats.");
  WriteFile(dir.File("in/sub/c.txt"), "Dogs, mice!");
  WriteFile(dir.File("in/sub/empty.txt"), "the and of");
  // These three would raise the count of "cats" from 3 to 6 and add a name, so the expectations
  // below also prove that the hidden folder is passed over.
  WriteFile(dir.File("in/.git/config"), "cats cats cats");
  // With one document enough and a share of 1 allowed, pruning removes nothing. The defaults would
  // drop "chase", which is in two of the three documents that have words.
  const Result r = Prep(dir, {dir.File("in"), "--min-df", "1", "--max-df", "1"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.dat, "3\ncats dogs chase cats\ncats chase mice\ndogs mice\n");
  // Names follow path order, not the order in which the files were written, and line n names
  // document n. The file with stop words alone is missing from both outputs.
  EXPECT_EQ(r.names, "a.txt\nb.txt\nsub/c.txt\n");
  EXPECT_EQ(r.vocab.substr(0, r.vocab.find('\n') + 1), "word\toccurrences\tdocuments\tstatus\n");
  EXPECT_NE(r.vocab.find("\ncats\t3\t2\tkept\n"), std::string::npos) << r.vocab;
  EXPECT_EQ(StatusOf(r.vocab, "the"), "stopword");
  // The file that became empty still counts as read: 4 read = 3 kept + 1 dropped.
  EXPECT_NE(r.out.find("4 read, 3 kept, 1 dropped as empty: sub/empty.txt"), std::string::npos)
      << r.out;
}

TEST(PrepTest, StopWordListsAndFiles) {
  ScratchDir dir;
  WriteFile(dir.File("t.txt"), "the cat and 的 猫 and extra\nthe cat 猫 extra\n");
  WriteFile(dir.File("more.txt"), "# mine\nEXTRA\n");
  const std::vector<std::string> loose = {"--lines", dir.File("t.txt"), "--min-df",
                                          "1",       "--max-df",        "1"};
  // Each call starts from a fresh copy of `loose`, so options do not pile up from one expectation
  // to the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = loose;
    args.insert(args.end(), extra.begin(), extra.end());
    return Prep(dir, args).dat;
  };
  EXPECT_EQ(with({}), "2\ncat 猫 extra\ncat 猫 extra\n");
  EXPECT_EQ(with({"--stopwords", "none"}), "2\nthe cat and 的 猫 and extra\nthe cat 猫 extra\n");
  // Choosing one language replaces the default choice: 的 goes, while "the" and "and" stay.
  EXPECT_EQ(with({"--stopwords", "zh"}), "2\nthe cat and 猫 and extra\nthe cat 猫 extra\n");
  // The file adds to the default lists instead of replacing them, since "the" is still gone. Its
  // `# mine` line is a remark, and EXTRA matches "extra".
  EXPECT_EQ(with({"--stopword-file", dir.File("more.txt")}), "2\ncat 猫\ncat 猫\n");
  // Stop words are matched folded, also when case is kept.
  EXPECT_EQ(with({"--keep-case", "--stopword-file", dir.File("more.txt")}), "2\ncat 猫\ncat 猫\n");
  EXPECT_EQ(Prep(dir, {dir.File("t.txt"), "--stopwords", "xx"}).status, kExitError);
}

TEST(PrepTest, PruningByDocumentsAndVocabularySize) {
  ScratchDir dir;
  // Document counts: common 4 of 4, half 2, pair 2, rare 1; occurrences: half 4, pair 2.
  WriteFile(dir.File("t.txt"),
            "common half half rare\ncommon half half pair\ncommon pair\ncommon\n");
  const std::string input = dir.File("t.txt");
  Result r = Prep(dir, {"--lines", input});  // defaults: --min-df 2 --max-df 0.5
  ASSERT_EQ(r.status, kExitOk) << r.err;
  // "common" is in 4 / 4 = 1 of the documents, above 0.5, and goes. "half" and "pair" are in 2 / 4
  // = 0.5, exactly at the limit, and stay. The fourth line held only "common", so it is left out
  // and the heading says 3.
  EXPECT_EQ(r.dat, "3\nhalf half\nhalf half pair\npair\n");
  EXPECT_EQ(r.names, input + ":1\n" + input + ":2\n" + input + ":3\n");
  EXPECT_EQ(StatusOf(r.vocab, "common"), "max-df");
  EXPECT_EQ(StatusOf(r.vocab, "rare"), "min-df");
  EXPECT_NE(r.out.find("dropped as empty: " + input + ":4"), std::string::npos) << r.out;

  r = Prep(dir, {"--lines", input, "--min-df", "1", "--max-df", "1"});
  EXPECT_EQ(r.dat, "4\ncommon half half rare\ncommon half half pair\ncommon pair\ncommon\n");
  r = Prep(dir, {"--lines", input, "--min-df", "3", "--max-df", "1"});
  EXPECT_EQ(r.dat, "4\ncommon\ncommon\ncommon\ncommon\n");
  // The most frequent of the words that min-df keeps; of equal counts, the one in more documents.
  r = Prep(dir, {"--lines", input, "--max-vocab", "2", "--max-df", "1"});
  EXPECT_EQ(r.dat, "4\ncommon half half\ncommon half half\ncommon\ncommon\n");
  // "common" and "half" occur four times each and fill the two places; "pair" occurs twice and
  // misses out.
  EXPECT_EQ(StatusOf(r.vocab, "pair"), "max-vocab");
  // The default min-df of 2 still applies and comes first, so "rare" is not a candidate for the
  // two places.
  EXPECT_EQ(StatusOf(r.vocab, "rare"), "min-df");
}

TEST(PrepTest, LinesAndJsonLinesKeepNamesInStep) {
  ScratchDir dir;
  WriteFile(dir.File("a.txt"), "alpha beta\r\n\r\nbeta gamma\n");
  WriteFile(dir.File("r.jsonl"),
            "{\"text\": \"alpha beta\", \"id\": \"first\"}\n"
            "\n"
            "{\"text\": \"beta gamma\"}\n"
            "{\"text\": \"beta alpha\", \"id\": 17}\n"
            "{\"text\": broken}\n"
            "{\"text\": \"gamma alpha\", \"id\": \"line\\nbreak\"}\n");
  Result r = Prep(dir, {"--lines", dir.File("a.txt"), "--min-df", "1", "--max-df", "1"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.dat, "2\nalpha beta\nbeta gamma\n");
  // The blank second line gives no document but is still counted, so the name points at the line
  // as an editor would show it.
  EXPECT_EQ(r.names, dir.File("a.txt") + ":1\n" + dir.File("a.txt") + ":3\n");

  r = Prep(dir, {"--jsonl", "text,id", dir.File("r.jsonl"), "--min-df", "1", "--max-df", "1"});
  EXPECT_EQ(r.status, kExitSkipped) << r.err;  // one record is broken
  EXPECT_EQ(r.dat, "4\nalpha beta\nbeta gamma\nbeta alpha\ngamma alpha\n");
  // A record without an id is named by file and line. The line break inside the last id becomes a
  // space, because a second line in the names file would shift every name after it.
  EXPECT_EQ(r.names, "first\n" + dir.File("r.jsonl") + ":3\n17\nline break\n");
  EXPECT_NE(r.out.find(dir.File("r.jsonl") + ":5: column 10: expected a value"), std::string::npos)
      << r.out;
}

TEST(PrepTest, OutputIsTheSameForOneAndEightThreads) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("in"));
  std::string lines;
  const char* words[] = {"river",   "stone",   "bridge", "Straße", "北京",   "学习",
                         "lantern", "harbour", "meadow", "copper", "ＡＢＣ", "orchard"};
  for (int f = 0; f < 30; ++f) {
    std::string text;
    for (int i = 0; i < 200 + 37 * f; ++i) {
      // Five steps add 35 + 1 = 36, a multiple of 12, so the index repeats every five words and a
      // file uses only five of the twelve. File 0 uses 0, 7, 2, 9 and 4. If every file held all
      // twelve, the default max-df of 0.5 would prune them all from the folder run.
      text += words[(i * 7 + f * 3 + i / 5) % 12];
      text += (i % 9 == 8) ? "\n" : " ";
    }
    WriteFile(dir.File("in/f" + std::to_string(f) + ".txt"), text);
    lines += text;
  }
  WriteFile(dir.File("lines.txt"), lines);
  for (const std::vector<std::string>& input :
       {std::vector<std::string>{dir.File("in")},
        std::vector<std::string>{"--lines", dir.File("lines.txt"), dir.File("in")}}) {
    std::vector<Result> runs;
    for (const char* threads : {"1", "8"}) {
      std::vector<std::string> args = input;
      args.insert(args.end(), {"--threads", threads, "--min-df", "1"});
      runs.push_back(Prep(dir, args));
      // Both runs write to the same place, so a failed second run would read back the first one's
      // files and compare equal. Checking the status first rules that out.
      ASSERT_EQ(runs.back().status, kExitOk) << runs.back().err;
    }
    EXPECT_EQ(runs[0].dat, runs[1].dat);
    EXPECT_EQ(runs[0].names, runs[1].names);
    EXPECT_EQ(runs[0].vocab, runs[1].vocab);
  }
}

TEST(PrepTest, PiecesOfOneFileGiveTheSameOutput) {
  ScratchDir dir;
  std::string text;
  // Each word takes 6 bytes with its separator, 18000 in all, with a line break after every
  // seventh word. A cut at byte 100 thus falls inside a word.
  for (int i = 0; i < 3000; ++i)
    text += "word" + std::string(1, static_cast<char>('a' + i % 26)) + (i % 7 ? " " : "\n");
  WriteFile(dir.File("big.txt"), text);
  // Sets up the run itself instead of calling Prep, because the piece size has to be changed
  // between parsing and running.
  auto run = [&](int64_t piece, int threads) {
    std::vector<std::string> args = {
        "torvane-prep",          "--lines",  dir.File("big.txt"), "--min-df", "1", "--threads",
        std::to_string(threads), "--output", dir.File("p.dat")};
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    PrepOptions options;
    std::ostringstream out, err;
    bool done;
    // EXPECT rather than ASSERT, since the fatal form returns without a value and cannot stand in
    // a lambda that returns a string.
    EXPECT_EQ(ParseArguments(static_cast<int>(argv.size()), argv.data(), &options, &done, out, err),
              kExitOk);
    options.piece_bytes = piece;
    EXPECT_EQ(RunPrep(options, out, err), kExitOk) << err.str();
    // The names carry line numbers, so including them checks that a piece starting in mid-file
    // still counts its lines from the start of the file.
    return ReadFile(dir.File("p.dat")) + ReadFile(dir.File("p.names"));
  };
  // A piece of 1 GiB holds the whole file, which gives the undivided result to compare with.
  const std::string whole = run(int64_t{1} << 30, 1);
  EXPECT_EQ(run(100, 8), whole);
  // With pieces of one byte, far shorter than a line, most pieces contain no start of a line at
  // all.
  EXPECT_EQ(run(1, 3), whole);
}

TEST(PrepTest, FailuresAndSkippedInputs) {
  ScratchDir dir;
  WriteFile(dir.File("good.txt"), "alpha beta gamma");
  WriteFile(dir.File("out.dat"), "earlier");
  const std::string missing = dir.File("missing.txt");
  const std::string loose[] = {"--min-df", "1", "--max-df", "1"};

  // One unreadable input among others: skipped, said, status 2.
  Result r = Prep(dir, {dir.File("good.txt"), missing, loose[0], loose[1], loose[2], loose[3]});
  EXPECT_EQ(r.status, kExitSkipped);
  EXPECT_EQ(r.dat, "1\nalpha beta gamma\n");
  EXPECT_NE(r.err.find("skipped " + missing), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("1 skipped"), std::string::npos) << r.out;

  // Errors: status 1, one line naming the cause, the earlier files untouched.
  WriteFile(dir.File("out.dat"), "earlier");
  WriteFile(dir.File("other-map.txt"), "1\nomega 0\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Bad arguments, unreadable inputs and runs that leave no words all have to end alike. The last
  // case breaks two rules, a missing word map and pruning beside --vocab-from, and expects the
  // complaint about pruning.
  const Case cases[] = {
      {{missing}, "no input could be read"},
      {{dir.File("good.txt"), "--encoding", "nonesuch"}, "unknown encoding 'nonesuch'"},
      {{dir.File("good.txt")}, "no document has a word left"},  // min-df 2 with one document
      {{dir.File("good.txt"), "--vocab-from", missing}, "cannot open word map"},
      {{dir.File("good.txt"), "--vocab-from", dir.File("other-map.txt")},
       "no document has a word of " + dir.File("other-map.txt")},
      {{dir.File("good.txt"), "--threads", "0"}, "--threads takes 1 to 1024"},
      {{dir.File("good.txt"), "--max-df", "1.5"}, "--max-df takes a fraction"},
      {{dir.File("good.txt"), "--bogus"}, "unknown option '--bogus'"},
      {{"--lines", "--jsonl", "text", dir.File("good.txt")}, "exclude each other"},
      {{dir.File("good.txt"), "--vocab-from", missing, "--min-df", "1"}, "takes no pruning"},
  };
  // Every case starts from the same "earlier" file, so one that wrote its output would also upset
  // those after it.
  for (const Case& c : cases) {
    r = Prep(dir, c.args);
    EXPECT_EQ(r.status, kExitError) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.dat, "earlier") << c.message;
  }
}

TEST(PrepTest, VocabularyFromAModelKeepsExactlyItsWords) {
  ScratchDir dir;
  // The first line is the number of words; each line after it gives a word and its id.
  WriteFile(dir.File("wordmap.txt"), "3\nalpha 0\nthe 1\nzeta 2\n");
  WriteFile(dir.File("new.txt"), "The alpha unknown\nnothing known here\nzeta zeta\n");
  const Result r =
      Prep(dir, {"--lines", dir.File("new.txt"), "--vocab-from", dir.File("wordmap.txt")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  // "the" is a model word, so no stop list removes it; nothing is pruned by counts.
  EXPECT_EQ(r.dat, "2\nthe alpha\nzeta zeta\n");
  EXPECT_EQ(r.names, dir.File("new.txt") + ":1\n" + dir.File("new.txt") + ":3\n");
  // Leaving out "unknown" shortens the first document. The second line has no model word at all,
  // so neither its text nor its name is written.
  EXPECT_EQ(StatusOf(r.vocab, "unknown"), "not-in-model");
}

// The program itself: standard input, and the exit statuses a script sees.
TEST(PrepTest, ProgramReadsStandardInputAndExitsWithItsStatus) {
  ScratchDir dir;
  auto run = [&](const std::string& command) {
    const int status =
        std::system(("cd " + dir.path() + " && " + command + " > out.log 2>&1").c_str());
    // A program ended by a signal has no exit status; -1 keeps that apart from the expected 0, 1
    // and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string prep = TORVANE_PREP_PATH;
  EXPECT_EQ(run("printf 'alpha beta\\n\\ngamma alpha\\n' | " + prep +
                " --lines - --min-df 1 --max-df 1 --output s.dat"),
            0)
      << ReadFile(dir.File("out.log"));
  EXPECT_EQ(ReadFile(dir.File("s.dat")), "2\nalpha beta\ngamma alpha\n");
  // Standard input is named by the "-" that asked for it, and its blank second line is counted as
  // in a file.
  EXPECT_EQ(ReadFile(dir.File("s.names")), "-:1\n-:3\n");
  // The data file of the run above serves as a readable text beside the missing one, so this run
  // skips an input but still succeeds in part.
  EXPECT_EQ(run(prep + " s.dat missing.txt --min-df 1 --max-df 1 --output t.dat"), 2);
  EXPECT_EQ(run(prep + " missing.txt --output u.dat"), 1);
  EXPECT_NE(ReadFile(dir.File("out.log")).find("missing.txt"), std::string::npos);
  // With no readable input there is nothing to write, and not even an empty data file may appear.
  EXPECT_FALSE(testing::FileExists(dir.File("u.dat")));
}

TEST(PrepTest, EngineEstimatesOnTheOutput) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("in"));
  const char* texts[] = {"Rivers and bridges cross the valley; the river runs under stone bridges.",
                         "Stone bridges over rivers, and a valley of stone.",
                         "我们在北京学习。北京的大学很好，我们学习语言。",
                         "语言学习在大学：北京大学的语言课程。"};
  for (int i = 0; i < 4; ++i) WriteFile(dir.File("in/" + std::to_string(i) + ".txt"), texts[i]);
  // The default min-df of 2 stays in force, so a word must be in two of the four texts. "stone" is
  // in both English ones and 北京 in both Chinese ones.
  const Result r = Prep(dir, {dir.File("in"), "--max-df", "1"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  std::string output;
  // The engine reads out.dat from the scratch directory and puts its own files beside it. The
  // fixed seed keeps the run repeatable.
  ASSERT_EQ(testing::RunCli({"-est", "-dir", dir.path(), "-dfile", "out.dat", "-ntopics", "2",
                             "-niters", "20", "-savestep", "100", "-seed", "1"},
                            &output),
            0)
      << output;
  EXPECT_TRUE(testing::FileExists(dir.File("model-final.tassign"))) << output;
  const std::string wordmap = ReadFile(dir.File("wordmap.txt"));
  // The space after the word matters: it shows that 北京 ends there as a word of its own, where a
  // longer entry such as 北京大学 would not match.
  EXPECT_NE(wordmap.find("北京 "), std::string::npos) << wordmap;
  EXPECT_NE(wordmap.find("stone "), std::string::npos) << wordmap;
}

}  // namespace
}  // namespace torvane::prep
