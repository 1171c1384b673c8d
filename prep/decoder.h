// Bytes to UTF-16 text. Invalid or unmappable byte sequences never stop the run: each becomes
// U+FFFD and is counted, so the summary can say which files were damaged.
#ifndef TORVANE_PREP_DECODER_H_
#define TORVANE_PREP_DECODER_H_

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace torvane::prep {

class Decoder {
 public:
  // A decoder for `encoding` (any ICU converter name; empty means UTF-8). Null, with `*error`
  // set, when ICU knows no such converter.
  static std::unique_ptr<Decoder> Create(const std::string& encoding, std::string* error);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Replaces `*text` with the decoded `bytes`; a leading byte-order mark is dropped when
  // `file_start` says the bytes begin a file. Returns the number of byte sequences replaced.
  int64_t Decode(std::string_view bytes, bool file_start, icu::UnicodeString* text);

  // True when a line feed byte always ends a line in this encoding (no state carried over it and
  // no multi-byte character containing it), so a file may be cut into pieces after line feeds.
  bool CutsAtLineFeed() const { return cuts_at_line_feed_; }

 private:
  Decoder() = default;

  UConverter* converter_ = nullptr;  // null for UTF-8, which takes a faster road
  bool cuts_at_line_feed_ = true;
  int64_t replaced_ = 0;  // counted by the converter's callback
};

}  // namespace torvane::prep

#endif  // TORVANE_PREP_DECODER_H_
