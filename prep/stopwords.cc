/*
 * Gathers stop words into one set, trimmed and folded; a file is read whole and its text goes
 * through AddList, so lists and files follow the same line rules.
 */
#include "prep/stopwords.h"

#include <fstream>
#include <sstream>

#include "prep/tokenizer.h"

namespace torvane::prep {

void Stopwords::AddList(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t last = line.find_last_not_of(" \t\r");
    words_.insert(FoldWord(line.substr(first, last - first + 1)));
  }
}

bool Stopwords::AddFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open stop word file " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read stop word file " + path;
    return false;
  }
  std::string content = text.str();
  // Left in place, the byte order mark would hide a '#' that starts the first line.
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  AddList(content);
  return true;
}

}  // namespace torvane::prep
