// torvane-prep's road for JSON Lines on arbitrary bytes: decoding, the record reader and the
// tokenizer. Every token must be one word of the data file.
#include <cstdlib>
#include <string>
#include <string_view>

#include "prep/decoder.h"
#include "prep/json_line.h"
#include "prep/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane::prep;
  static std::string error;
  static auto decoder = Decoder::Create("", &error);
  static auto prototype = TokenizerPrototype::Create(TokenOptions{}, &error);
  static Tokenizer tokenizer(*prototype);

  icu::UnicodeString text;
  decoder->Decode(std::string_view(reinterpret_cast<const char*>(data), size), true, &text);
  JsonRecord record;
  for (int32_t start = 0; start < text.length();) {
    int32_t end = text.indexOf(u'\n', start);
    if (end < 0) end = text.length();
    const icu::UnicodeString line(text, start, end - start);
    start = end + 1;
    if (!ParseJsonRecord(line, "text", "id", &record, &error)) {
      if (error.empty()) abort();  // a refusal always says why
      continue;
    }
    tokenizer.Tokenize(record.text, [](const std::string& token) {
      if (token.empty() ||
          token.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string::npos) {
        abort();
      }
    });
  }
  return 0;
}
