// The one way the engine reports: every progress and error line goes through the process-wide
// message sink. By default the sink is standard output, flushed after every message so progress
// shows when the output is piped or logged; the dialog and the tests install their own.
#ifndef TORVANE_UTIL_OUTPUT_H_
#define TORVANE_UTIL_OUTPUT_H_

#include <functional>
#include <string>
#include <string_view>

namespace torvane {

using MessageSink = std::function<void(std::string_view text)>;

// Installs `sink` for the whole process and returns the one it replaces. An empty function
// restores standard output. The sink may be called from a worker thread.
MessageSink SetMessageSink(MessageSink sink);

// Sends `text` (normally one line ending in '\n') to the current sink, unchanged.
void Emit(std::string_view text);

// Collects every message emitted while it lives, and restores the previous sink when destroyed.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // Everything emitted so far, in order.
  std::string text() const;
  void Clear();

 private:
  struct State;
  State* state_;
  MessageSink previous_;
};

}  // namespace torvane

#endif  // TORVANE_UTIL_OUTPUT_H_
