/*
 * Keeps one process-wide sink behind a mutex, taken both to replace the sink and to send a
 * warning.
 */
#include "util/warning.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace torvane {
namespace {

std::mutex& WarningMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageSink& CurrentWarningSink() {
  static MessageSink sink;
  return sink;
}

}  // namespace

MessageSink SetWarningSink(MessageSink sink) {
  std::lock_guard<std::mutex> lock(WarningMutex());
  return std::exchange(CurrentWarningSink(), std::move(sink));
}

void Warn(std::string_view text) {
  std::lock_guard<std::mutex> lock(WarningMutex());
  if (CurrentWarningSink()) {
    // The lock is still held here, so a sink must not call Warn or SetWarningSink: the mutex is
    // not recursive.
    CurrentWarningSink()(text);
    return;
  }
  std::string line = "warning: ";
  line.append(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace torvane
