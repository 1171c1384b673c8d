// One run of the engine: its settings, the model it builds, and what belongs to it alone, its
// random numbers, where its messages go and how a caller watches and stops it.
#ifndef TORVANE_RUN_RUN_H_
#define TORVANE_RUN_RUN_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/random.h"
#include "engine/run_snapshot.h"
#include "engine/topic_model.h"
#include "run/settings.h"
#include "util/folder_lock.h"
#include "util/output.h"

namespace torvane {

// How a caller watches and stops a run; kept by the caller, never reset with the run.
struct RunControl {
  // Called after every completed iteration with its number counted from 1 within this run,
  // and the run's number of iterations. May be called from the thread that runs the loop.
  std::function<void(int32_t done, int32_t total)> on_iteration;
  // Called with each log-likelihood per token that -llstep prints, just after its line.
  std::function<void(double value)> on_log_likelihood;
  // Set from any thread: the loop stops after the iteration under way (and its save) ends.
  std::atomic<bool> stop_requested{false};
  // Set from any thread to ask for one RunSnapshot: after the next completed iteration (once
  // on_iteration has heard of it) the loop clears the request and passes the snapshot, with up
  // to snapshot_words words per topic, to on_snapshot on its own thread.
  std::atomic<bool> snapshot_requested{false};
  int32_t snapshot_words = 10;
  std::function<void(const RunSnapshot& snapshot)> on_snapshot;
};

struct TaskRun {
  // The settings back to their defaults and the model emptied. The generator, the sink and
  // the control stay: an unseeded continuation draws on from where the last run left it.
  void Reset() {
    settings = Settings();
    model.Reset();
    read_lock.Release();
    run_lock.Release();
  }

  Settings settings;
  TopicModel model;
  RandomSource random;
  // Where the run's messages go while PrepareTask and RunTask work on it; empty: the
  // process's sink (SetMessageSink).
  MessageSink sink;
  // Not owned. Null: the run cannot be watched or stopped.
  RunControl* control = nullptr;
  // The run's claim on the files it writes (from its set-up to its end) and its shared hold on
  // the model folder while the saved model is read (set-up only).
  FolderLock run_lock;
  FolderLock read_lock;
};

}  // namespace torvane

#endif  // TORVANE_RUN_RUN_H_
