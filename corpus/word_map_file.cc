#include "corpus/word_map_file.h"

namespace torvane {

int WriteWordMap(const std::string&, const WordMap&) { return 1; }
void WriteWordMapTo(std::ostream&, const WordMap&) {}
int ReadWordMap(const std::string&, WordMap* word_map) { word_map->clear(); return 1; }
int ReadIdMap(const std::string&, IdMap* id_map) { id_map->clear(); return 1; }
void ReadWordMapFrom(std::istream&, WordMap* word_map) { word_map->clear(); }
void ReadIdMapFrom(std::istream&, IdMap* id_map) { id_map->clear(); }

}  // namespace torvane
