/*
 * Routes each message to the first of three places that is set: the thread's scoped sink, the
 * process's sink, standard output. SinkMutex guards the last two; a thread's sink is called
 * without it.
 */
#include "util/output.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace torvane {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageSink& CurrentSink() {
  static MessageSink sink;
  return sink;
}

// The sink of the run this thread works on; null: the process's.
thread_local const MessageSink* thread_sink = nullptr;

}  // namespace

ScopedMessageSink::ScopedMessageSink(const MessageSink& sink) : previous_(thread_sink) {
  // An empty sink leaves the outer scope's in force.
  if (sink) thread_sink = &sink;
}

ScopedMessageSink::~ScopedMessageSink() { thread_sink = previous_; }

MessageSink SetMessageSink(MessageSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  return std::exchange(CurrentSink(), std::move(sink));
}

void Emit(std::string_view text) {
  if (thread_sink != nullptr) {
    (*thread_sink)(text);
    return;
  }
  // Held while the sink runs, so messages do not interleave; the process's sink must not call
  // SetMessageSink or re-enter this path.
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (CurrentSink()) {
    CurrentSink()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct MessageCapture::State {
  mutable std::mutex mutex;
  std::string text;
};

MessageCapture::MessageCapture() : state_(new State) {
  State* state = state_;
  previous_ = SetMessageSink([state](std::string_view text) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->text.append(text);
  });
}

MessageCapture::~MessageCapture() {
  // Must precede the delete: taking the mutex waits for an Emit still inside the capturing sink,
  // and later ones no longer reach the state.
  SetMessageSink(std::move(previous_));
  delete state_;
}

std::string MessageCapture::text() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->text;
}

void MessageCapture::Clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->text.clear();
}

}  // namespace torvane
