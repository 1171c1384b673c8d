#include "corpus/text_splitter.h"

#include <array>
#include <utility>

namespace torvane {
namespace {

// One flag per byte value, so a delimiter test is a table look-up whatever the set's size.
class DelimiterTable {
 public:
  explicit DelimiterTable(std::string_view delimiters) {
    for (char c : delimiters) is_delimiter_[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return is_delimiter_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> is_delimiter_{};
};

// Calls `emit(begin, end)` for every maximal run of non-delimiter bytes of `text`.
template <typename Emit>
void ForEachToken(std::string_view text, std::string_view delimiters, Emit emit) {
  const DelimiterTable is_delimiter(delimiters);
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    while (i < size && is_delimiter(text[i])) ++i;
    if (i == size) break;
    size_t start = i;
    while (i < size && !is_delimiter(text[i])) ++i;
    emit(start, i);
  }
}

}  // namespace

TextSplitter::TextSplitter(std::string text, std::string delimiters) {
  ForEachToken(text, delimiters,
               [&](size_t begin, size_t end) { tokens.emplace_back(text, begin, end - begin); });
  position = 0;
}

int32_t TextSplitter::TokenCount() const { return static_cast<int32_t>(tokens.size()); }

std::string TextSplitter::Token(int32_t i) const {
  if (i < 0 || i >= TokenCount()) return {};
  return tokens[i];
}

void SplitInto(std::string_view text, std::string_view delimiters,
               std::vector<std::string_view>* tokens) {
  tokens->clear();
  ForEachToken(text, delimiters, [&](size_t begin, size_t end) {
    tokens->push_back(text.substr(begin, end - begin));
  });
}

}  // namespace torvane
