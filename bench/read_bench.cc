// Read throughput of the training-data reader on a generated corpus: each run reads the data
// file into a new corpus and writes the word map, as an estimation's set-up does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/bench_support.h"
#include "corpus/readers.h"

namespace {

constexpr char kUsage[] =
    "Usage: read_bench [--runs N] [corpus flags]\n"
    "Prints the throughput of reading a generated training-data file (word map written),\n"
    "best of N runs (default 5).\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace torvane;
  bench::Flags flags;
  std::vector<std::string> known = bench::kCorpusFlags;
  known.push_back("runs");
  if (!flags.Parse(argc, argv) || !flags.OnlyKnown(known)) return 2;
  if (flags.help()) {
    std::printf("%s%s", kUsage, bench::kCorpusFlagsHelp);
    return 0;
  }
  const int runs = std::max(1, flags.Get("runs", 5));
  synthetic::CorpusOptions options = bench::CorpusOptionsFrom(flags);

  bench::ScratchFolder folder;
  const std::string data_path = folder.path() + "corpus.dat";
  const std::string word_map_path = folder.path() + "wordmap.txt";
  bench::WriteCorpus(options, data_path);
  const double megabytes = static_cast<double>(std::filesystem::file_size(data_path)) / 1e6;

  std::vector<double> seconds;
  int32_t words = 0;
  for (int run = 0; run < runs; ++run) {
    std::filesystem::remove(word_map_path);
    auto start = std::chrono::steady_clock::now();
    int result;
    {
      Corpus corpus;
      result = ReadTrainingData(&corpus, data_path, word_map_path);
      words = corpus.nwords;
    }  // the corpus is released inside the timing: a run ends with its memory freed
    seconds.push_back(bench::SecondsSince(start));
    if (result != 0) {
      std::fprintf(stderr, "ReadTrainingData failed\n");
      return 1;
    }
    std::printf("run %d: %.3f s\n", run + 1, seconds.back());
  }
  std::sort(seconds.begin(), seconds.end());
  const double best = seconds.front();
  const double median = seconds[seconds.size() / 2];
  std::printf(
      "ReadTrainingData: %d distinct words; best of %d: %.3f s = %.1f MB/s, "
      "%.2f M tokens/s (median %.3f s)\n",
      words, runs, best, megabytes / best, static_cast<double>(options.tokens) / best / 1e6,
      median);
  return 0;
}
