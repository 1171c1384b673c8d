#include "prep/tokenizer.h"

#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace torvane::prep {
namespace {

bool IsIdeographicChar(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA;
}

bool HoldsIdeograph(const icu::UnicodeString& text, int32_t start, int32_t end) {
  for (int32_t i = start; i < end;) {
    const UChar32 c = text.char32At(i);
    if (IsIdeographicChar(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

// Separators of the data file: a token holding one is cut there.
bool IsDataFileSeparator(UChar c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0;
}

const icu::Normalizer2* Nfkc() {
  UErrorCode status = U_ZERO_ERROR;
  return icu::Normalizer2::getNFKCInstance(status);
}

const icu::Normalizer2* NfkcCasefold() {
  UErrorCode status = U_ZERO_ERROR;
  return icu::Normalizer2::getNFKCCasefoldInstance(status);
}

}  // namespace

std::unique_ptr<TokenizerPrototype> TokenizerPrototype::Create(const TokenOptions& options,
                                                               std::string* error) {
  auto prototype = std::make_unique<TokenizerPrototype>();
  prototype->options_ = options;
  if (Nfkc() == nullptr || NfkcCasefold() == nullptr) {
    *error = "ICU's normalisation data is missing";
    return nullptr;
  }
  UErrorCode status = U_ZERO_ERROR;
  if (!options.token_regex.empty()) {
    UParseError where;
    prototype->pattern_.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(options.token_regex), 0, where, status));
    if (U_FAILURE(status)) {
      *error = "--token-regex: " + std::string(u_errorName(status)) + " at offset " +
               std::to_string(where.offset) + " of '" + options.token_regex + "'";
      return nullptr;
    }
    return prototype;
  }
  prototype->breaker_.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || prototype->breaker_ == nullptr) {
    *error = std::string("ICU's word break iterator is not available: ") + u_errorName(status);
    return nullptr;
  }
  return prototype;
}

Tokenizer::Tokenizer(const TokenizerPrototype& prototype)
    : options_(prototype.options()), nfkc_(Nfkc()), nfkc_casefold_(NfkcCasefold()) {
  if (prototype.breaker() != nullptr) breaker_.reset(prototype.breaker()->clone());
  if (prototype.pattern() != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(prototype.pattern()->matcher(status));
  }
}

void Tokenizer::Tokenize(const icu::UnicodeString& text, const Sink& sink) {
  TokenBatch batch;
  std::string token;
  Tokenize(text, &batch, [&](const TokenBatch& tokens) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      token.assign(tokens[i]);
      sink(token);
    }
  });
}

void Tokenizer::Tokenize(const icu::UnicodeString& text, TokenBatch* batch, const BatchSink& sink) {
  batch->clear();
  batch_ = batch;
  sink_ = &sink;
  // Most text is in NFKC already; only the rest is copied. A pattern sees the text folded, as
  // its tokens will be.
  const icu::Normalizer2* normaliser =
      matcher_ != nullptr && !options_.keep_case ? nfkc_casefold_ : nfkc_;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString* normalised = &text;
  if (normaliser->spanQuickCheckYes(text, status) != text.length()) {
    status = U_ZERO_ERROR;
    normaliser->normalize(text, normalised_, status);
    if (U_FAILURE(status)) return;
    normalised = &normalised_;
  }

  if (matcher_ != nullptr) {
    status = U_ZERO_ERROR;
    matcher_->reset(*normalised);
    while (matcher_->find(status) && U_SUCCESS(status)) {
      const int32_t start = matcher_->start(status);
      const int32_t end = matcher_->end(status);
      if (U_FAILURE(status)) break;
      if (end > start) EmitRegexMatch(*normalised, start, end);
    }
  } else {
    breaker_->setText(*normalised);
    int32_t start = breaker_->first();
    for (int32_t end = breaker_->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaker_->next()) {
      const int32_t rule = breaker_->getRuleStatus();
      if (rule < UBRK_WORD_NONE_LIMIT) continue;  // spaces, punctuation, symbols
      if (rule < UBRK_WORD_NUMBER_LIMIT && !options_.keep_numbers) continue;
      const bool ideographic = rule >= UBRK_WORD_KANA && rule < UBRK_WORD_IDEO_LIMIT;
      Emit(*normalised, start, end, ideographic);
    }
  }
  if (!batch->empty()) Flush();
  batch_ = nullptr;
  sink_ = nullptr;
}

void Tokenizer::Flush() {
  (*sink_)(*batch_);
  batch_->clear();
}

void Tokenizer::EmitRegexMatch(const icu::UnicodeString& normalised, int32_t start, int32_t end) {
  int32_t piece = start;
  for (int32_t i = start; i <= end; ++i) {
    if (i == end || IsDataFileSeparator(normalised.charAt(i))) {
      if (i > piece) Emit(normalised, piece, i, HoldsIdeograph(normalised, piece, i));
      piece = i + 1;
    }
  }
}

void Tokenizer::Emit(const icu::UnicodeString& normalised, int32_t start, int32_t end,
                     bool ideographic) {
  // Most tokens of most text are ASCII, where NFKC with case folding only lowers A to Z (a test
  // holds this against ICU for every ASCII character): they skip the general road below, lowered
  // straight into the batch.
  const UChar* chars = normalised.getBuffer() + start;
  const int32_t length = end - start;
  const int32_t minimum = ideographic ? 1 : options_.min_length;
  char* out = batch_->Open(static_cast<size_t>(length));
  const UChar lower_to = options_.keep_case ? 0 : u'Z';  // no letter is lowered with the case kept
  int32_t i = 0;
  for (; i < length; ++i) {
    const UChar c = chars[i];
    if (c >= 0x80) break;
    const bool upper = c >= u'A' && c <= lower_to;
    out[i] = static_cast<char>(upper ? c + (u'a' - u'A') : c);
  }
  if (i == length) {
    if (length >= minimum) CloseToken(static_cast<size_t>(length));
    return;
  }

  const icu::UnicodeString piece = normalised.tempSubStringBetween(start, end);
  const icu::UnicodeString* token = &piece;
  UErrorCode status = U_ZERO_ERROR;
  if (!options_.keep_case && nfkc_casefold_->spanQuickCheckYes(piece, status) != piece.length()) {
    status = U_ZERO_ERROR;
    nfkc_casefold_->normalize(piece, folded_, status);
    if (U_FAILURE(status)) return;
    token = &folded_;
  }
  // A right single quotation mark is the apostrophe of typeset text: "don’t" is "don't".
  if (token->indexOf(u'\u2019') >= 0) {
    if (token != &folded_) folded_ = *token;
    folded_.findAndReplace(icu::UnicodeString(u'\u2019'), icu::UnicodeString(u'\''));
    token = &folded_;
  }
  if (token->isEmpty()) return;  // only default-ignorable characters
  if (minimum > 1 && token->countChar32() < minimum) return;
  // Three UTF-8 bytes at most for each UTF-16 unit. ICU's UTF-8 macros, inlined, cost much less
  // than a call converting a string for the few characters of a word; the text has no lone
  // surrogate after decoding, but one would become U+FFFD as in any other conversion.
  const UChar* units = token->getBuffer();
  const int32_t units_length = token->length();
  out = batch_->Open(static_cast<size_t>(units_length) * 3);
  size_t written = 0;
  for (int32_t k = 0; k < units_length;) {
    UChar32 c;
    U16_NEXT(units, k, units_length, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    U8_APPEND_UNSAFE(out, written, c);
  }
  CloseToken(written);
}

std::string FoldWord(const std::string& word) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString folded = NfkcCasefold()->normalize(text, status);
  folded.findAndReplace(icu::UnicodeString(u'\u2019'), icu::UnicodeString(u'\''));
  std::string out;
  folded.toUTF8String(out);
  return U_SUCCESS(status) ? out : word;
}

}  // namespace torvane::prep
