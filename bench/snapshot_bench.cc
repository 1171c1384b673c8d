// What the dialog's live view costs a run: the time of one snapshot (likelihood and top words)
// beside the time of one iteration, and a whole run watched as the dialog paces its requests
// (at most every 250 ms, and never more often than 40 times a snapshot's own time) against the
// same seeded run unwatched.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/run_snapshot.h"
#include "run/run_sequence.h"
#include "util/output.h"

namespace {

constexpr char kUsage[] =
    "Usage: snapshot_bench [--data FILE] [--topics K] [--iterations N]\n"
    "Prints the cost of the dialog's live snapshots on a run of FILE (default: the bundled\n"
    "corpus, examples/kjv.dat from the top of the tree), K topics (default 20), N iterations "
    "(default 100).\n";

using Clock = std::chrono::steady_clock;

struct Timing {
  double seconds = 0;
  std::vector<double> snapshots;  // each snapshot's own time
};

// every: 0 unwatched, 1 a snapshot after every iteration, -1 paced as the dialog does.
Timing Run(const std::string& folder, const std::string& data, int topics, int iterations,
           int every) {
  torvane::RunControl control;
  Timing timing;
  Clock::time_point next = Clock::now();
  control.on_iteration = [&](int32_t done, int32_t total) {
    if (every == 1 || (every < 0 && (done == total || Clock::now() >= next))) {
      control.snapshot_requested = true;
    }
  };
  control.on_snapshot = [&](const torvane::RunSnapshot& s) {
    timing.snapshots.push_back(s.seconds);
    next = Clock::now() +
           std::max<Clock::duration>(std::chrono::milliseconds(250),
                                     std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(40 * s.seconds)));
  };
  torvane::TaskRun run;
  if (every != 0) run.control = &control;
  const std::vector<std::string> argv = {"-est",
                                         "-dir",
                                         folder,
                                         "-dfile",
                                         data,
                                         "-ntopics",
                                         std::to_string(topics),
                                         "-niters",
                                         std::to_string(iterations),
                                         "-savestep",
                                         "0",
                                         "-seed",
                                         "3"};
  torvane::MessageCapture quiet;
  if (!torvane::PrepareTask(argv, run)) {
    std::fprintf(stderr, "set-up failed:\n%s", quiet.text().c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  torvane::RunTask(run);
  timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return timing;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  torvane::bench::Flags flags;
  if (!flags.Parse(argc, argv) || !flags.OnlyKnown({"data", "topics", "iterations"})) return 2;
  if (flags.help()) {
    std::printf("%s", kUsage);
    return 0;
  }
  const std::string source = flags.GetString("data", "examples/kjv.dat");
  const int topics = flags.Get("topics", 20);
  const int iterations = flags.Get("iterations", 100);
  torvane::bench::ScratchFolder folder;
  std::filesystem::copy_file(source, folder.path() + "data.dat");

  // Best of three of each, taken in turns, so a busy moment of the machine weighs on all alike.
  Timing plain, each, paced;
  for (int round = 0; round < 3; ++round) {
    for (auto [every, best] : {std::pair{0, &plain}, {1, &each}, {-1, &paced}}) {
      Timing t = Run(folder.path(), "data.dat", topics, iterations, every);
      if (round == 0 || t.seconds < best->seconds) *best = t;
    }
  }
  double paced_snapshots = 0;
  for (double s : paced.snapshots) paced_snapshots += s;
  const double iteration = plain.seconds / iterations;
  std::printf("K = %d, %d iterations of %s\n", topics, iterations, source.c_str());
  std::printf("  one iteration            %8.2f ms\n", 1e3 * iteration);
  std::printf("  one snapshot             %8.2f ms (%.1f%% of an iteration)\n",
              1e3 * Mean(each.snapshots), 100 * Mean(each.snapshots) / iteration);
  std::printf("  run unwatched            %8.3f s\n", plain.seconds);
  std::printf("  run, snapshot each time  %8.3f s (%+.1f%%)\n", each.seconds,
              100 * (each.seconds / plain.seconds - 1));
  std::printf("  run, paced as the dialog %8.3f s (%+.1f%%), %zu snapshots taking %.1f%% of it\n",
              paced.seconds, 100 * (paced.seconds / plain.seconds - 1), paced.snapshots.size(),
              100 * paced_snapshots / paced.seconds);
  return 0;
}
