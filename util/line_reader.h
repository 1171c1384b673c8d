// Reads a stream one line at a time, whatever the line's length. A line is never cut into
// pieces: one line of a data file is one document however long it is.
#ifndef TORVANE_UTIL_LINE_READER_H_
#define TORVANE_UTIL_LINE_READER_H_

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

class LineReader {
 public:
  // Reads from `in`, which must outlive the reader. Bytes are taken as they stand (no decoding,
  // no line-end translation), so a CR LF line ends in "\r\n".
  explicit LineReader(std::istream& in);

  // Stores the next line in `*line`, its '\n' included when the line has one (the last line of
  // a file may lack it), and returns true; returns false at the end of the stream or when the
  // stream fails (a read error, such as a directory opened as a file, never throws). The view
  // stays valid until the next call.
  bool Next(std::string_view* line);

  // Lines handed out so far.
  long long lines_read() const { return lines_read_; }

 private:
  bool Refill();

  std::istream& in_;
  // Left uninitialised: only the bytes a read stored are ever looked at.
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;  // first unread byte in buffer_
  size_t end_ = 0;    // one past the last valid byte in buffer_
  bool eof_ = false;
  std::string long_line_;  // a line that spans refills is gathered here
  long long lines_read_ = 0;
};

// Drops a UTF-8 byte-order mark from the front of `*line` (a file's first line), which editors
// on some systems put at the start of a text file; it is no part of the first word or number.
void SkipByteOrderMark(std::string_view* line);

}  // namespace torvane

#endif  // TORVANE_UTIL_LINE_READER_H_
