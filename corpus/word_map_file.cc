#include "corpus/word_map_file.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "corpus/text_splitter.h"
#include "util/file_writer.h"
#include "util/line_reader.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

constexpr size_t kFlushSize = size_t{1} << 20;

// "N\n" then "word id\n" per entry, handed to the stream in large chunks.
template <typename Entries>
void WriteEntries(std::ostream& out, const Entries& entries, size_t count) {
  std::string buffer;
  buffer.reserve(kFlushSize + 4096);
  AppendInt(buffer, static_cast<int64_t>(count));
  buffer += '\n';
  for (const auto& [word, id] : entries) {
    buffer.append(word);
    buffer += ' ';
    AppendInt(buffer, id);
    buffer += '\n';
    if (buffer.size() >= kFlushSize) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

template <typename Entries>
int WriteEntriesToFile(const std::string& path, const Entries& entries, size_t count) {
  bool ok = WriteFileReplacing(path, [&](std::ostream& out) { WriteEntries(out, entries, count); });
  if (ok) return 0;
  // The open-failure text stands for every write failure: callers and users know this line.
  Emit("Cannot open file " + path + " to write!\n");
  return 1;
}

// Calls `insert(token0, token1)` for each of the first N entry lines that splits into exactly two
// tokens. The map grows only as lines arrive, so a huge N over a short file costs nothing.
template <typename Insert>
void ReadEntries(std::istream& in, Insert insert) {
  LineReader reader(in);
  std::string_view line;
  if (!reader.Next(&line)) return;
  SkipByteOrderMark(&line);
  const int32_t count = ParseInt(line);
  std::vector<std::string_view> tokens;
  for (int32_t i = 0; i < count && reader.Next(&line); ++i) {
    SplitInto(line, kWordDelimiters, &tokens);
    if (tokens.size() == 2) insert(tokens[0], tokens[1]);
  }
}

// Opens `path` for ReadWordMap / ReadIdMap; prints the open-failure line when it cannot.
bool OpenForReading(const std::string& path, std::ifstream* in) {
  std::error_code ignored;  // a directory is a file that cannot be read, not an empty map
  if (!std::filesystem::is_directory(path, ignored)) in->open(path, std::ios::binary);
  if (in->is_open()) return true;
  Emit("Cannot open file " + path + " to read!\n");
  return false;
}

}  // namespace

void WriteWordMapTo(std::ostream& out, const WordMap& word_map) {
  WriteEntries(out, word_map, word_map.size());
}

int WriteWordMap(const std::string& path, const WordMap& word_map) {
  return WriteEntriesToFile(path, word_map, word_map.size());
}

int WriteWordMapEntries(const std::string& path, const std::vector<WordMapEntry>& entries) {
  return WriteEntriesToFile(path, entries, entries.size());
}

void ReadWordMapFrom(std::istream& in, WordMap* word_map) {
  word_map->clear();
  ReadEntries(in, [&](std::string_view word, std::string_view id) {
    // emplace never replaces, so the first entry read for a word stays.
    word_map->emplace(std::string(word), ParseInt(id));
  });
}

void ReadIdMapFrom(std::istream& in, IdMap* id_map) {
  id_map->clear();
  ReadEntries(in, [&](std::string_view word, std::string_view id) {
    id_map->emplace(ParseInt(id), std::string(word));
  });
}

int ReadWordMap(const std::string& path, WordMap* word_map) {
  word_map->clear();
  std::ifstream in;
  if (!OpenForReading(path, &in)) return 1;
  ReadWordMapFrom(in, word_map);
  return 0;
}

int ReadIdMap(const std::string& path, IdMap* id_map) {
  id_map->clear();
  std::ifstream in;
  if (!OpenForReading(path, &in)) return 1;
  ReadIdMapFrom(in, id_map);
  return 0;
}

}  // namespace torvane
