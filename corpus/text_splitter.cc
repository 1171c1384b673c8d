#include "corpus/text_splitter.h"

namespace torvane {

TextSplitter::TextSplitter(std::string text, std::string delimiters) {
  (void)text;
  (void)delimiters;
}
int32_t TextSplitter::TokenCount() const { return 0; }
std::string TextSplitter::Token(int32_t) const { return {}; }
void SplitInto(std::string_view, std::string_view, std::vector<std::string_view>* tokens) {
  tokens->clear();
}

}  // namespace torvane
