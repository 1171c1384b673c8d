#include "util/file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <set>
#include <string>

#include "support/test_support.h"

namespace torvane {
namespace {

using ::torvane::testing::FileExists;
using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;

// The names in `dir`, lock files aside (they stay by design).
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".torvane", 0) != 0) names.insert(name);
  }
  return names;
}

ContentWriter Text(const std::string& text) {
  return [text](std::ostream& out) { out << text; };
}

TEST(WriteFileReplacingTest, WritesAndReplacesLeavingNoTemporary) {
  ScratchDir dir;
  const std::string target = dir.File("out.txt");
  ASSERT_TRUE(WriteFileReplacing(target, Text("first\n")));
  EXPECT_EQ(ReadFile(target), "first\n");
  ASSERT_TRUE(WriteFileReplacing(target, Text("second")));
  EXPECT_EQ(ReadFile(target), "second");
  ASSERT_TRUE(WriteFileReplacing(target, Text("")));
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"out.txt"});
}

TEST(WriteFileReplacingTest, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  struct Case {
    const char* name;
    ContentWriter write;
  } cases[] = {
      {"write error half way",
       [](std::ostream& out) {
         out << "partial";
         out.setstate(std::ios::badbit);
       }},
      {"writer out of memory",
       [](std::ostream& out) {
         out << "partial";
         throw std::bad_alloc();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string target = dir.File("model.txt");
    ASSERT_TRUE(WriteFile(target, "good old content\n"));
    EXPECT_FALSE(WriteFileReplacing(target, c.write));
    EXPECT_EQ(ReadFile(target), "good old content\n");
    EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"model.txt"});
  }
}

TEST(WriteFileReplacingTest, UnwritableTargets) {
  ScratchDir dir;
  EXPECT_FALSE(WriteFileReplacing(dir.File("no/such/dir/out.txt"), Text("x")));

  // A directory where the file should go: the write fails and the directory is left alone.
  const std::string taken = dir.File("taken");
  std::filesystem::create_directory(taken);
  ASSERT_TRUE(WriteFile(taken + "/inside", "kept"));
  EXPECT_FALSE(WriteFileReplacing(taken, Text("x")));
  EXPECT_EQ(ReadFile(taken + "/inside"), "kept");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"taken"});
}

TEST(FileGroupTest, NothingMovesBeforeCommit) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("a"), "old a"));
  {
    FileGroup group;
    ASSERT_TRUE(group.Add(dir.File("a"), Text("new a")));
    ASSERT_TRUE(group.Add(dir.File("b"), Text("new b")));
    EXPECT_EQ(ReadFile(dir.File("a")), "old a");
    EXPECT_FALSE(FileExists(dir.File("b")));
    // Dropped without Commit, as a save that failed on a later member is.
  }
  EXPECT_EQ(ReadFile(dir.File("a")), "old a");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"a"});

  FileGroup group;
  ASSERT_TRUE(group.Add(dir.File("a"), Text("new a")));
  EXPECT_FALSE(group.Add(dir.File("missing/b"), Text("x")));
  ASSERT_TRUE(group.Add(dir.File("c"), Text("new c")));
  WriteFailure failure{"untouched", "", false};
  ASSERT_TRUE(group.Commit(&failure));
  EXPECT_EQ(failure.path, "untouched");
  EXPECT_EQ(ReadFile(dir.File("a")), "new a");
  EXPECT_EQ(ReadFile(dir.File("c")), "new c");
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"a", "c"}));
}

TEST(FileGroupTest, CommitNamesTheTargetThatCouldNotBeReplaced) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("b"));
  ASSERT_TRUE(WriteFile(dir.File("a"), "old a"));
  FileGroup group;
  ASSERT_TRUE(group.Add(dir.File("a"), Text("new a")));
  ASSERT_TRUE(group.Add(dir.File("b"), Text("new b")));
  ASSERT_TRUE(group.Add(dir.File("c"), Text("new c")));
  WriteFailure failure;
  EXPECT_FALSE(group.Commit(&failure));
  EXPECT_EQ(failure.path, dir.File("b"));
  EXPECT_EQ(ReadFile(dir.File("a")), "old a") << "a target was replaced before the check";
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("b")));
  // No temporary or journal is left behind.
  for (const std::string& name : NamesIn(dir.path())) {
    EXPECT_TRUE(name == "a" || name == "b") << name;
  }
}

// A commit killed after its journal was written and its first rename made: the next look at the
// directory completes it.
TEST(FileGroupTest, InterruptedCommitIsCompletedFromItsJournal) {
  ScratchDir dir;
  const std::string temporary_b = TemporaryPathFor(dir.File("b"));
  ASSERT_TRUE(WriteFile(dir.File("a"), "new a"));  // already renamed before the kill
  ASSERT_TRUE(WriteFile(dir.File("b"), "old b"));
  ASSERT_TRUE(WriteFile(temporary_b, "new b"));
  const std::string temporary_a_name = TemporaryPathFor("a");  // gone: already renamed
  ASSERT_TRUE(WriteFile(dir.File("a.commit"),
                        "torvane-commit 1\n" + temporary_a_name + "\ta\n" +
                            std::filesystem::path(temporary_b).filename().string() + "\tb\n"));
  FinishInterruptedCommits(dir.path());
  EXPECT_EQ(ReadFile(dir.File("a")), "new a");
  EXPECT_EQ(ReadFile(dir.File("b")), "new b");
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"a", "b"}));
}

// Killed while the journal itself was being written: no file of the group was renamed yet,
// so the journal's temporary and the group's temporaries (no live process holds them) go, and
// the files stay as they were (a name that only looks like a temporary is left alone).
TEST(FileGroupTest, UnwrittenJournalIsRemovedAndNothingElseMoves) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("a"), "old a"));
  const std::string temporary_a = TemporaryPathFor(dir.File("a"));
  ASSERT_TRUE(WriteFile(temporary_a, "new a"));
  const std::string journal_temporary = TemporaryPathFor(dir.File("a.commit"));
  ASSERT_TRUE(WriteFile(journal_temporary, "torvane-commit 1\n"));
  ASSERT_TRUE(WriteFile(dir.File("notes.commit.tmp-draft"), "mine"));
  FinishInterruptedCommits(dir.path());
  EXPECT_FALSE(FileExists(journal_temporary));
  EXPECT_EQ(ReadFile(dir.File("a")), "old a");
  EXPECT_FALSE(FileExists(temporary_a));
  EXPECT_EQ(ReadFile(dir.File("notes.commit.tmp-draft")), "mine");
}

TEST(FileGroupTest, JournalNamingOtherFilesIsIgnored) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("precious"), "keep me"));
  ASSERT_TRUE(WriteFile(dir.File("x.commit"), "torvane-commit 1\nprecious\tvictim\n"));
  FinishInterruptedCommits(dir.path());
  EXPECT_EQ(ReadFile(dir.File("precious")), "keep me");
  EXPECT_FALSE(FileExists(dir.File("victim")));
}

}  // namespace
}  // namespace torvane
