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
#include "prep/token_batch.h"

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
  // Receives the tokens a batch at a time, in order; the batch is emptied after each call.
  using BatchSink = std::function<void(const TokenBatch& batch)>;

  explicit Tokenizer(const TokenizerPrototype& prototype);

  void Tokenize(const icu::UnicodeString& text, const Sink& sink);
  // The same tokens through `*batch`, handed to `sink` whenever it is full and at the end.
  void Tokenize(const icu::UnicodeString& text, TokenBatch* batch, const BatchSink& sink);

 private:
  // Folds (unless case is kept) and length-checks one token of the normalised text, then adds
  // it to `batch_`.
  void Emit(const icu::UnicodeString& normalised, int32_t start, int32_t end, bool ideographic);
  void EmitRegexMatch(const icu::UnicodeString& normalised, int32_t start, int32_t end);
  // Keeps the open token's first `length` bytes; hands a full batch on.
  void CloseToken(size_t length) {
    batch_->Close(length);
    if (batch_->full()) Flush();
  }
  void Flush();

  TokenOptions options_;
  const icu::Normalizer2* nfkc_;
  const icu::Normalizer2* nfkc_casefold_;
  std::unique_ptr<icu::BreakIterator> breaker_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  icu::UnicodeString normalised_;  // scratch, kept between calls for their buffers
  icu::UnicodeString folded_;
  TokenBatch* batch_ = nullptr;  // during Tokenize only
  const BatchSink* sink_ = nullptr;
};

// Folds `word` (UTF-8) as tokens are folded: NFKC and full case folding. For stop words and for
// matching a model's words.
std::string FoldWord(const std::string& word);

}  // namespace torvane::prep

#endif  // TORVANE_PREP_TOKENIZER_H_
