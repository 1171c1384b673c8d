// Cuts one line of text into tokens: the maximal runs of bytes outside a set of delimiter bytes.
// Every reader of a text file uses it. Bytes are not decoded: UTF-8, GBK or any other bytes pass
// through unchanged unless one of them is a delimiter.
#ifndef TORVANE_CORPUS_TEXT_SPLITTER_H_
#define TORVANE_CORPUS_TEXT_SPLITTER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// Delimiter sets of the file formats.
inline constexpr std::string_view kWordDelimiters = " \t\r\n";
inline constexpr std::string_view kPairDelimiters = ":";
inline constexpr std::string_view kParamDelimiters = "= \t\r\n";

class TextSplitter {
 public:
  // Splits `text` at once; the tokens never change afterwards. No token is empty.
  TextSplitter(std::string text, std::string delimiters);

  // Number of tokens; 0 when the text holds no byte outside the delimiter set.
  int32_t TokenCount() const;

  // A copy of token `i` (from 0); the empty string when `i` is out of range.
  std::string Token(int32_t i) const;

 private:
  std::vector<std::string> tokens;
  int32_t position = 0;  // kept for the record; nothing reads or moves it
};

// The allocation-free form the readers use on their hot path: stores views of the tokens of
// `text` in `*tokens` (cleared first). The views point into `text`.
void SplitInto(std::string_view text, std::string_view delimiters,
               std::vector<std::string_view>* tokens);

}  // namespace torvane

#endif  // TORVANE_CORPUS_TEXT_SPLITTER_H_
