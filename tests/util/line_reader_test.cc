#include "util/line_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace torvane {
namespace {

std::vector<std::string> AllLines(std::istream& in) {
  LineReader reader(in);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.Next(&line)) lines.emplace_back(line);
  EXPECT_FALSE(reader.Next(&line));  // the end stays the end
  EXPECT_EQ(reader.lines_read(), static_cast<long long>(lines.size()));
  return lines;
}

std::vector<std::string> AllLines(const std::string& content) {
  std::istringstream in(content);
  return AllLines(in);
}

TEST(LineReaderTest, SplitsAfterEachLineFeed) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"a\nb", {"a\n", "b"}},
      {"\n", {"\n"}},
      {"\n\n\n", {"\n", "\n", "\n"}},
      {"a\n\nb\n", {"a\n", "\n", "b\n"}},
      {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"a\rb\n", {"a\rb\n"}},
      {std::string("x\0y\n\0", 5), {std::string("x\0y\n", 4), std::string("\0", 1)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllLines(c.content), c.lines) << ::testing::PrintToString(c.content);
  }
}

// The reader takes the stream in chunks of 1 MiB; lines that cross, fill or outgrow a chunk must
// come out whole and in order.
TEST(LineReaderTest, LinesAcrossChunkBoundaries) {
  constexpr size_t kChunk = size_t{1} << 20;
  const std::string fills_chunk = std::string(kChunk - 1, 'f') + '\n';
  const std::string crosses = std::string(300, 'c') + '\n';
  const std::string huge = std::string(5 * kChunk / 2, 'h') + '\n';
  const std::string unterminated_tail = std::string(kChunk + 17, 't');
  const std::vector<std::string> lines = {fills_chunk, "short\n", huge,
                                          "\n",        crosses,   unterminated_tail};
  std::string content;
  for (const std::string& line : lines) content += line;
  EXPECT_TRUE(AllLines(content) == lines);

  // Starting one byte later puts the line feed of the first line on the next chunk.
  EXPECT_TRUE(AllLines("x" + content) ==
              (std::vector<std::string>{"x" + fills_chunk, "short\n", huge, "\n", crosses,
                                        unterminated_tail}));
}

TEST(LineReaderTest, UnreadableStreamsEndWithoutThrowing) {
  torvane::testing::ScratchDir dir;
  std::ifstream directory(dir.path(), std::ios::binary);  // opens on Linux, but reads fail
  EXPECT_TRUE(AllLines(directory).empty());
  std::ifstream missing(dir.File("absent"), std::ios::binary);
  EXPECT_TRUE(AllLines(missing).empty());
}

}  // namespace
}  // namespace torvane
