/*
 * Turns one unit of an input file into lists of word ids, one list per document. Process reads the
 * unit's bytes, decodes them into text_, cuts the text into documents by input mode and hands each
 * to AddDocument, which tokenises it in batches and counts the words. The buffers and the
 * vocabulary are reused from unit to unit, so a Worker can handle one unit at a time and its ids
 * mean the same in all its results.
 */
#include "prep/worker.h"

#include "prep/json_line.h"

namespace torvane::prep {

// Only a reference to the options is kept, so they must outlive the worker.
Worker::Worker(int index, const PrepOptions& options, const TokenizerPrototype& tokenizer,
               std::unique_ptr<Decoder> decoder, LocalVocabulary::Classifier classify)
    : index_(index),
      options_(options),
      decoder_(std::move(decoder)),
      tokenizer_(tokenizer),
      vocabulary_(std::move(classify)) {}

// StartDocument comes before the first batch, so that all batches of one text count as the same
// document. A text with no kept words still adds an entry, with empty ids.
void Worker::AddDocument(const icu::UnicodeString& text, int64_t line, UnitResult* result) {
  DocumentTokens document;
  document.line = line;
  vocabulary_.StartDocument();
  tokenizer_.Tokenize(text, &batch_, [&](const TokenBatch& batch) {
    result->tokens += static_cast<int64_t>(batch.size());
    vocabulary_.AddBatch(batch, &document.ids);
  });
  result->documents.push_back(std::move(document));
}

void Worker::Process(const InputFile& file, const WorkUnit& unit, UnitResult* result) {
  result->worker = index_;
  if (unit.end - unit.begin > kMaxUnitBytes) {
    result->failed = true;
    result->error = options_.mode == InputMode::kFiles
                        ? "larger than 1 GiB, too large for one document (--lines reads it "
                          "line by line)"
                        : "holds a line larger than 1 GiB";
    return;
  }
  if (!ReadUnit(file, unit, &bytes_, &result->error)) {
    result->failed = true;
    return;
  }
  result->invalid = decoder_->Decode(bytes_, unit.begin == 0, &text_);
  // The bytes are not needed any more; a large buffer is not kept for the next unit.
  if (bytes_.capacity() > (size_t{64} << 20)) std::string().swap(bytes_);

  if (options_.mode == InputMode::kFiles) {
    AddDocument(text_, 0, result);
    return;
  }

  JsonRecord record;
  const int32_t length = text_.length();
  for (int32_t start = 0; start < length;) {
    // For "ab\r\ncd" the first round finds end 3 and next 4, then drops the \r, leaving end 2. The
    // last line has no \n and runs to length; a \n at the very end opens no further line.
    int32_t end = text_.indexOf(u'\n', start);
    const int32_t next = end < 0 ? length : end + 1;
    if (end < 0) end = length;
    if (end > start && text_.charAt(end - 1) == u'\r') --end;
    ++result->lines;
    // A read-only alias: the line is not copied.
    const icu::UnicodeString line(false, text_.getBuffer() + start, end - start);
    start = next;
    if (options_.mode == InputMode::kLines) {
      AddDocument(line, result->lines, result);
      continue;
    }
    bool blank = true;
    for (int32_t i = 0; i < line.length() && blank; ++i) {
      const UChar c = line.charAt(i);
      blank = c == u' ' || c == u'\t' || c == u'\r';
    }
    if (blank) continue;  // JSON Lines readers commonly allow blank lines
    std::string error;
    if (!ParseJsonRecord(line, options_.json_field, options_.json_name_field, &record, &error)) {
      // The line was counted before parsing, so a bad record does not shift the numbers of later
      // lines.
      result->bad_records.push_back({result->lines, error});
      continue;
    }
    AddDocument(record.text, result->lines, result);
    if (record.has_name) {
      result->documents.back().has_name = true;
      record.name.toUTF8String(result->documents.back().name);
    }
  }
}

}  // namespace torvane::prep
