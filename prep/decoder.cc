#include "prep/decoder.h"

#include <unicode/ustring.h>

#include <limits>

namespace torvane::prep {
namespace {

// Counts every sequence the converter could not decode, then lets ICU substitute U+FFFD.
void CountingCallback(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                      int32_t length, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason == UCNV_ILLEGAL || reason == UCNV_UNASSIGNED || reason == UCNV_IRREGULAR) {
    ++*static_cast<int64_t*>(const_cast<void*>(context));
  }
  UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, bytes, length, reason, status);
}

bool IsUtf8Name(const std::string& encoding) {
  if (encoding.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  const char* canonical = ucnv_getCanonicalName(encoding.c_str(), "", &status);
  return U_SUCCESS(status) && canonical != nullptr && std::string_view(canonical) == "UTF-8";
}

}  // namespace

std::unique_ptr<Decoder> Decoder::Create(const std::string& encoding, std::string* error) {
  std::unique_ptr<Decoder> decoder(new Decoder());
  if (IsUtf8Name(encoding)) return decoder;

  UErrorCode status = U_ZERO_ERROR;
  decoder->converter_ = ucnv_open(encoding.c_str(), &status);
  if (U_FAILURE(status) || decoder->converter_ == nullptr) {
    *error = "unknown encoding '" + encoding + "'";
    return nullptr;
  }
  ucnv_setToUCallBack(decoder->converter_, CountingCallback, &decoder->replaced_, nullptr, nullptr,
                      &status);

  // Stateful encodings (ISO-2022, HZ, UTF-7...) and those of two or more bytes a character
  // (UTF-16, UTF-32) cannot be cut at a line feed byte.
  switch (ucnv_getType(decoder->converter_)) {
    case UCNV_SBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_UTF8:
      break;
    default:
      decoder->cuts_at_line_feed_ = false;
  }
  if (decoder->cuts_at_line_feed_) {
    // An EBCDIC code page has its line feed elsewhere.
    UChar decoded[4];
    UErrorCode probe = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(decoder->converter_, decoded, 4, "\n", 1, &probe);
    decoder->cuts_at_line_feed_ = U_SUCCESS(probe) && n == 1 && decoded[0] == u'\n';
    ucnv_reset(decoder->converter_);
  }
  return decoder;
}

Decoder::~Decoder() {
  if (converter_ != nullptr) ucnv_close(converter_);
}

int64_t Decoder::Decode(std::string_view bytes, bool file_start, icu::UnicodeString* text) {
  text->remove();
  if (converter_ == nullptr) {
    if (file_start && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // UTF-8 never needs more UTF-16 units than it has bytes. Callers keep a piece of text under
    // the int32 limit of ICU's strings.
    const int32_t capacity = static_cast<int32_t>(bytes.size()) + 1;
    UChar* buffer = text->getBuffer(capacity);
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(buffer, capacity, &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, &substitutions, &status);
    text->releaseBuffer(U_SUCCESS(status) ? length : 0);
    return substitutions;
  }

  replaced_ = 0;
  ucnv_reset(converter_);
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  int32_t capacity = static_cast<int32_t>(bytes.size()) + 16;
  int32_t length = 0;
  for (;;) {
    UChar* buffer = text->getBuffer(capacity);
    if (buffer == nullptr) {  // out of memory
      text->remove();
      return replaced_;
    }
    UChar* target = buffer + length;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_, &target, buffer + capacity, &source, source_end, nullptr, true,
                   &status);
    length = static_cast<int32_t>(target - buffer);
    text->releaseBuffer(length);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    if (capacity > std::numeric_limits<int32_t>::max() / 2) break;
    capacity *= 2;
  }
  if (file_start && text->length() > 0 && text->charAt(0) == 0xFEFF) text->remove(0, 1);
  return replaced_;
}

}  // namespace torvane::prep
