// Text to tokens: NFKC, then ICU's word break iterator (dictionary segmentation for Chinese,
// Japanese, Thai, Khmer and Lao) or a user's ICU regular expression, then full Unicode case
// folding. Every token comes out as UTF-8 without space, tab, CR, LF or NUL in it, so it is one
// word of the data file.
#ifndef TORVANE_PREP_TOKENIZER_H_
#define TORVANE_PREP_TOKENIZER_H_

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <functional>
#include <memory>
#include <string>

#include "prep/prep.h"

namespace torvane::prep {

// What every worker's tokenizer shares: the compiled iterator rules or pattern.
class TokenizerPrototype {
 public:
  // Null, with `*error` set, when the regular expression does not compile or ICU's data is
  // missing.
  static std::unique_ptr<TokenizerPrototype> Create(const TokenOptions& options,
                                                    std::string* error);

  const TokenOptions& options() const { return options_; }
  const icu::BreakIterator* breaker() const { return breaker_.get(); }
  const icu::RegexPattern* pattern() const { return pattern_.get(); }

 private:
  TokenOptions options_;
  std::unique_ptr<icu::BreakIterator> breaker_;
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// One thread's tokenizer (ICU's iterators are not shared between threads).
class Tokenizer {
 public:
  // Receives each token in order; `token` is valid only during the call.
  using Sink = std::function<void(const std::string& token)>;

  explicit Tokenizer(const TokenizerPrototype& prototype);

  void Tokenize(const icu::UnicodeString& text, const Sink& sink);

 private:
  // Folds (unless case is kept) and length-checks one token of the normalised text, then hands
  // it on.
  void Emit(const icu::UnicodeString& normalised, int32_t start, int32_t end, bool ideographic,
            const Sink& sink);
  void EmitRegexMatch(const icu::UnicodeString& normalised, int32_t start, int32_t end,
                      const Sink& sink);

  TokenOptions options_;
  const icu::Normalizer2* nfkc_;
  const icu::Normalizer2* nfkc_casefold_;
  std::unique_ptr<icu::BreakIterator> breaker_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  icu::UnicodeString normalised_;  // scratch, kept between calls for their buffers
  icu::UnicodeString folded_;
  std::string utf8_;
};

// Folds `word` (UTF-8) as tokens are folded: NFKC and full case folding. For stop words and for
// matching a model's words.
std::string FoldWord(const std::string& word);

}  // namespace torvane::prep

#endif  // TORVANE_PREP_TOKENIZER_H_
