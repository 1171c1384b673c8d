// The word map file: line 1 the number of entries N, then N lines "word id" in ascending byte
// order of the word.
#ifndef TORVANE_CORPUS_WORD_MAP_FILE_H_
#define TORVANE_CORPUS_WORD_MAP_FILE_H_

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// The word map's file name inside a model folder.
inline constexpr char kWordMapFile[] = "wordmap.txt";

// Word text to id. std::string compares bytes as unsigned values, so the map's order is the
// file's order.
using WordMap = std::map<std::string, int32_t>;
// Id to word text, ascending by id.
using IdMap = std::map<int32_t, std::string>;

// Writes the word map file at `path` (through a temporary; an earlier file survives a failure).
// 0 on success; 1 after printing "Cannot open file <path> to write!\n" when it cannot be
// written.
int WriteWordMap(const std::string& path, const WordMap& word_map);
void WriteWordMapTo(std::ostream& out, const WordMap& word_map);

// One entry as the training reader holds it while it works (the word lives elsewhere).
struct WordMapEntry {
  std::string_view word;
  int32_t id;
};
// As WriteWordMap, for entries the caller has put in ascending byte order of the word.
int WriteWordMapEntries(const std::string& path, const std::vector<WordMapEntry>& entries);

// Empty the map, then fill it from the file at `path`. 0 on success (also for a count line that
// is not positive, or a file that ends early: the entries read so far stay); 1 after printing
// "Cannot open file <path> to read!\n" when the file cannot be opened. Lines are read whole;
// a line of exactly two tokens is an entry, any other line is skipped but counts as one of the
// N lines. The first entry of a key wins.
int ReadWordMap(const std::string& path, WordMap* word_map);
int ReadIdMap(const std::string& path, IdMap* id_map);
void ReadWordMapFrom(std::istream& in, WordMap* word_map);
void ReadIdMapFrom(std::istream& in, IdMap* id_map);

}  // namespace torvane

#endif  // TORVANE_CORPUS_WORD_MAP_FILE_H_
