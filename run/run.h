// One run of the engine: its settings, the model it builds, and what belongs to it alone, its
// random numbers, where its messages go and how a caller watches and stops it.
#ifndef TORVANE_RUN_RUN_H_
#define TORVANE_RUN_RUN_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/random.h"
#include "engine/topic_model.h"
#include "run/settings.h"
#include "util/output.h"

namespace torvane {

// How a caller watches and stops a run; kept by the caller, never reset with the run.
struct RunControl {
  // Called after every completed iteration with its number counted from 1 within this run,
  // and the run's number of iterations. May be called from the thread that runs the loop.
  std::function<void(int32_t done, int32_t total)> on_iteration;
  // Set from any thread: the loop stops after the iteration under way (and its save) ends.
  std::atomic<bool> stop_requested{false};
};

struct TaskRun {
  // The settings back to their defaults and the model emptied. The generator, the sink and
  // the control stay: an unseeded continuation draws on from where the last run left it.
  void Reset() {
    settings = Settings();
    model.Reset();
  }

  Settings settings;
  TopicModel model;
  RandomSource random;
  // Where the run's messages go while PrepareTask and RunTask work on it; empty: the
  // process's sink (SetMessageSink).
  MessageSink sink;
  // Not owned. Null: the run cannot be watched or stopped.
  RunControl* control = nullptr;
};

}  // namespace torvane

#endif  // TORVANE_RUN_RUN_H_
