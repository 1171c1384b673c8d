// The one way the engine reports: every progress and error line goes through a message sink,
// the sink of the run that the thread works on (ScopedMessageSink), or else the process-wide
// one. By default the process's sink is standard output, flushed after every message so
// progress shows when the output is piped or logged; the dialog and the tests install their own.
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

// While it lives, what this thread emits goes to `sink` (when it is not empty), not to the
// process's sink: two runs on two threads of one process each keep their own messages. The
// previous scope of the thread comes back when it ends; `sink` must outlive it.
class ScopedMessageSink {
 public:
  explicit ScopedMessageSink(const MessageSink& sink);
  ~ScopedMessageSink();
  ScopedMessageSink(const ScopedMessageSink&) = delete;
  ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

 private:
  const MessageSink* previous_;
};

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
