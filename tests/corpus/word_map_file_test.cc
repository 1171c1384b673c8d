/*
 * Checks the word map file, a count followed by one "word id" line per entry, in both directions.
 * The writers sort or take entries and put out the same bytes, while two readers turn the file
 * into a map from word to id or from id to word. Reading is forgiving about content and fails only
 * when the file cannot be opened, so a caller has to look at the map itself to learn whether it
 * got any entries.
 */
#include "corpus/word_map_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;

TEST(WordMapFileTest, WritesCountThenEntriesInByteOrder) {
  ScratchDir dir;
  const std::string path = dir.File("wordmap.txt");
  ASSERT_EQ(WriteWordMap(path, {{"b", 0}, {"a", 1}, {"c", 2}}), 0);
  EXPECT_EQ(ReadFile(path), "3\na 1\nb 0\nc 2\n");

  // Unsigned byte order: upper case before lower, a prefix before its extensions, and bytes
  // above 0x7f after every ASCII letter.
  ASSERT_EQ(WriteWordMap(path, {{"\xc3\xa9t\xc3\xa9", 0}, {"abc", 1}, {"ab", 2}, {"Zed", 3}}), 0);
  // Z is 0x5a, a is 0x61 and the accented word starts with 0xc3. Compared as signed bytes, 0xc3
  // would be negative and that word would come first.
  EXPECT_EQ(ReadFile(path), "4\nZed 3\nab 2\nabc 1\n\xc3\xa9t\xc3\xa9 0\n");

  ASSERT_EQ(WriteWordMap(path, {}), 0);
  EXPECT_EQ(ReadFile(path), "0\n");
}

// The entries are passed already in word order here, and the file matches the one written from a
// map.
TEST(WordMapFileTest, EntriesFormWritesTheSameBytes) {
  ScratchDir dir;
  ASSERT_EQ(WriteWordMapEntries(dir.File("w"), {{"a", 1}, {"b", 0}, {"c", 2}}), 0);
  EXPECT_EQ(ReadFile(dir.File("w")), "3\na 1\nb 0\nc 2\n");
}

TEST(WordMapFileTest, RoundTripThroughBothReaders) {
  ScratchDir dir;
  const std::string path = dir.File("wordmap.txt");
  ASSERT_EQ(WriteWordMap(path, {{"b", 0}, {"a", 1}, {"c", 2}}), 0);
  // The leftover entry has to be gone after the read, which shows that the map is replaced and not
  // added to.
  WordMap words = {{"stale", 9}};
  ASSERT_EQ(ReadWordMap(path, &words), 0);
  EXPECT_EQ(words, (WordMap{{"a", 1}, {"b", 0}, {"c", 2}}));
  IdMap ids = {{9, "stale"}};
  ASSERT_EQ(ReadIdMap(path, &ids), 0);
  EXPECT_EQ(ids, (IdMap{{0, "b"}, {1, "a"}, {2, "c"}}));
}

// In the case with three tokens and one token, the lines for a and b are skipped but use up two of
// the three places, so c is read and d is not. Each reader drops duplicates by its own key: "a 1"
// and "a 5" give one word but two ids, so the two maps need not mirror each other.
TEST(WordMapFileTest, LenientReading) {
  const std::string long_word(5000, 'w');
  struct Case {
    const char* name;
    std::string content;
    WordMap words;
    IdMap ids;
  } cases[] = {
      {"empty file", "", {}, {}},
      {"zero count", "0\na 1\n", {}, {}},
      {"negative count", "-2\na 1\n", {}, {}},
      {"count not a number", "abc\na 1\n", {}, {}},
      {"count with a numeric prefix",
       "  2xyz\na 1\nb 0\n",
       {{"a", 1}, {"b", 0}},
       {{1, "a"}, {0, "b"}}},
      // Malformed lines are skipped but still use up one of the N lines.
      {"three tokens and one token", "3\na 1 x\nb\nc 2\nd 3\n", {{"c", 2}}, {{2, "c"}}},
      {"blank entry line", "2\n\nb 0\n", {{"b", 0}}, {{0, "b"}}},
      {"first entry of a word wins", "2\na 1\na 5\n", {{"a", 1}}, {{1, "a"}, {5, "a"}}},
      {"first entry of an id wins", "2\na 1\nb 1\n", {{"a", 1}, {"b", 1}}, {{1, "a"}}},
      {"lines after N are never read", "1\na 1\nb 0\n", {{"a", 1}}, {{1, "a"}}},
      {"ends before N entries", "5\na 1\nb 0", {{"a", 1}, {"b", 0}}, {{1, "a"}, {0, "b"}}},
      {"huge count over a short file", "2000000000\na 1\n", {{"a", 1}}, {{1, "a"}}},
      {"CRLF line ends", "2\r\na 1\r\nb 0\r\n", {{"a", 1}, {"b", 0}}, {{1, "a"}, {0, "b"}}},
      {"id with a numeric prefix", "1\na 7x\n", {{"a", 7}}, {{7, "a"}}},
      {"long entry line is one entry",
       "2\n" + long_word + " 4\nb 0\n",
       {{long_word, 4}, {"b", 0}},
       {{4, long_word}, {0, "b"}}},
  };
  ScratchDir dir;
  const std::string path = dir.File("wordmap.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(path, c.content));
    WordMap words = {{"stale", 9}};
    IdMap ids = {{9, "stale"}};
    // The result is 0 even for an empty file or a bad count; such content shows only as an empty
    // map.
    EXPECT_EQ(ReadWordMap(path, &words), 0);
    EXPECT_EQ(ReadIdMap(path, &ids), 0);
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(WordMapFileTest, MissingFileFailsWithEmptyMap) {
  ScratchDir dir;
  const std::string path = dir.File("absent.txt");
  MessageCapture capture;
  WordMap words = {{"stale", 9}};
  IdMap ids = {{9, "stale"}};
  EXPECT_EQ(ReadWordMap(path, &words), 1);
  EXPECT_EQ(ReadIdMap(path, &ids), 1);
  // Failure empties the maps too, so a caller that goes on after an error does not work with old
  // entries.
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(ids.empty());
  // Each reader reports the failure itself, so the same message appears twice.
  EXPECT_EQ(capture.text(),
            "Cannot open file " + path + " to read!\nCannot open file " + path + " to read!\n");
}

TEST(WordMapFileTest, DirectoryIsAFileThatCannotBeOpened) {
  ScratchDir dir;
  MessageCapture capture;
  WordMap words = {{"stale", 9}};
  EXPECT_EQ(ReadWordMap(dir.path(), &words), 1);
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(capture.text(), "Cannot open file " + dir.path() + " to read!\n");
}

TEST(WordMapFileTest, UnwritablePathFailsAndKeepsWhatWasThere) {
  ScratchDir dir;
  MessageCapture capture;
  const std::string missing_dir = dir.File("no/such/dir/wordmap.txt");
  EXPECT_EQ(WriteWordMap(missing_dir, {{"a", 0}}), 1);
  EXPECT_EQ(capture.text(), "Cannot open file " + missing_dir + " to write!\n");

  // A directory in the way of the target: the write fails and the directory is left alone.
  capture.Clear();
  const std::string taken = dir.File("taken");
  std::filesystem::create_directory(taken);
  // The file inside shows that the failed write neither replaced nor emptied the directory.
  ASSERT_TRUE(WriteFile(taken + "/keep", "kept"));
  EXPECT_EQ(WriteWordMapEntries(taken, {{"a", 0}}), 1);
  EXPECT_EQ(capture.text(), "Cannot open file " + taken + " to write!\n");
  EXPECT_EQ(ReadFile(taken + "/keep"), "kept");
}

// Runs the same format through memory, with no path to open: b and a go in, come out sorted below
// their count, and are read back to an equal map.
TEST(WordMapFileTest, StreamFormsMatchTheFileForms) {
  std::ostringstream out;
  WriteWordMapTo(out, {{"b", 0}, {"a", 1}});
  EXPECT_EQ(out.str(), "2\na 1\nb 0\n");
  std::istringstream in(out.str());
  WordMap words;
  ReadWordMapFrom(in, &words);
  EXPECT_EQ(words, (WordMap{{"a", 1}, {"b", 0}}));
}

}  // namespace
}  // namespace torvane
