// Stop words: the built-in lists (resources/stopwords-<code>.txt, compiled in) and the user's
// files, one word a line, '#' starting a comment line. Words are compared folded, as tokens are
// folded, so "The" in a list also stops "the" and, with --keep-case, "THE".
#ifndef TORVANE_PREP_STOPWORDS_H_
#define TORVANE_PREP_STOPWORDS_H_

#include <string>
#include <unordered_set>
#include <vector>

namespace torvane::prep {

// The codes of the built-in lists, and the text of one (null for an unknown code). Defined in
// the source the build generates from resources/.
const std::vector<std::string>& BuiltinStopwordCodes();
const char* BuiltinStopwordList(const std::string& code);

class Stopwords {
 public:
  // Adds the words of a list's text.
  void AddList(const std::string& text);
  // Adds the words of the file at `path`; false with `*error` set when it cannot be read.
  bool AddFile(const std::string& path, std::string* error);

  // `folded` is a token as the tokenizer folds it.
  bool Contains(const std::string& folded) const { return words_.count(folded) != 0; }
  size_t size() const { return words_.size(); }

 private:
  std::unordered_set<std::string> words_;
};

}  // namespace torvane::prep

#endif  // TORVANE_PREP_STOPWORDS_H_
