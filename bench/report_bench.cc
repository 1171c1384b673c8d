// torvane-report on a large model: a saved model of K topics over V words is generated (its
// parameter file, word map and assignments, each document drawn from a few topics and each
// topic from its own Zipf-like words), then read, summarised and written as the program does,
// phase by phase, best of N runs, with the process's peak memory against the model's tokens.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "report/report.h"

namespace {

// Times the three stages of a topic-model report on a made-up model of chosen size. WriteModel
// writes the saved files once; each run then loads them, builds the report from the loaded input
// and writes it out, so each stage needs the result of the one before. The times gather in one
// list per stage and are cut to medians at the end, where PeakBytes sets the process's memory peak
// against the number of tokens. A stage that fails ends the program with status 1.
constexpr char kUsage[] =
    "Usage: report_bench [--topics K] [--words V] [--docs M] [--length N] [--runs R]\n"
    "                    [--keep DIR]\n"
    "Generates a saved model (default K 1000, V 50000, M 20000 documents of N 250 tokens)\n"
    "and times torvane-report's reading, summarising and writing of it: the median of R runs\n"
    "(default 5). --keep writes the model into DIR and leaves it there, for timing the\n"
    "program itself (torvane-report DIR).\n";

// Finds the VmHWM line, the peak resident size in kB, and returns bytes: 2048 kB gives 2097152.
// Without that file or line the result is 0. The peak covers the process so far, generating the
// model included.
double PeakBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0.0;
  char line[256];
  double kilobytes = 0.0;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes * 1024.0;
}

void WriteModel(const std::string& dir, int32_t topics, int32_t words, int32_t docs,
                int32_t length) {
  // With a fixed seed the same sizes give the same model, so timings from separate runs of the
  // program can be compared.
  std::mt19937_64 random(7);
  {
    std::ofstream params(dir + "model-final.others");
    params << "alpha=" << 50.0 / topics << "\nbeta=0.100000\nntopics=" << topics
           << "\nndocs=" << docs << "\nnwords=" << words << "\nliter=1000\n";
  }
  {
    std::ofstream map(dir + "wordmap.txt");
    map << words << "\n";
    for (int32_t w = 0; w < words; ++w) map << "word" << w << " " << w << "\n";
  }
  // This stream closes on return, which main relies on when it takes the file's size and has the
  // file read back.
  std::ofstream tassign(dir + "model-final.tassign");
  std::uniform_int_distribution<int32_t> any_topic(0, topics - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string line;
  for (int32_t m = 0; m < docs; ++m) {
    // Repeats are allowed, so a document mixes at most eight topics, and one drawn twice gets
    // double weight.
    int32_t mine[8];
    for (int32_t& k : mine) k = any_topic(random);
    line.clear();
    for (int32_t j = 0; j < length; ++j) {
      const int32_t k = mine[random() % 8];
      // Rank r with probability about 1 / r over the first 2000 words of the topic's own range.
      const int32_t rank = static_cast<int32_t>(std::exp(unit(random) * std::log(2000.0)));
      // For a uniform draw of 0.5 the rank is the whole part of sqrt(2000), 44; topic 7 with 50000
      // words then gives (55433 + 44) % 50000 = 5477. The product is 64-bit because it passes the
      // 32-bit range at around 271000 topics, and the remainder keeps the id inside the word map.
      const int32_t w = static_cast<int32_t>((static_cast<int64_t>(k) * 7919 + rank) % words);
      line += std::to_string(w) + ':' + std::to_string(k) + ' ';
    }
    line += '\n';
    tassign << line;
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvane;
  bench::Flags flags;
  if (!flags.Parse(argc, argv) ||
      !flags.OnlyKnown({"topics", "words", "docs", "length", "runs", "keep"}))
    return 2;
  if (flags.help()) {
    std::printf("%s", kUsage);
    return 0;
  }
  const int32_t topics = std::max(1, flags.Get("topics", 1000));
  const int32_t words = std::max(1, flags.Get("words", 50000));
  const int32_t docs = std::max(1, flags.Get("docs", 20000));
  const int32_t length = std::max(1, flags.Get("length", 250));
  const int runs = std::max(1, flags.Get("runs", 5));

  bench::ScratchFolder folder;
  std::string dir = flags.GetString("keep", "");
  if (dir.empty()) {
    dir = folder.path();
  } else {
    std::filesystem::create_directories(dir);
    // File names are appended to dir directly, so it must end with a slash.
    if (dir.back() != '/') dir += '/';
  }
  const auto generated = std::chrono::steady_clock::now();
  WriteModel(dir, topics, words, docs, length);
  std::printf("model: K %d, V %d, M %d, %lld tokens, assignment file %.1f MB (made in %.1f s)\n",
              topics, words, docs, static_cast<long long>(docs) * length,
              std::filesystem::file_size(dir + "model-final.tassign") / 1e6, Seconds(generated));

  std::vector<double> phases[4];
  double theta_mb = 0.0;
  double page_mb = 0.0;
  for (int run = 0; run < runs; ++run) {
    report::ReportOptions options;
    options.dir = dir;
    options.out = dir + "model-final-report/";
    std::ostringstream err;
    // Input and report are new in each run, so a run pays for its own loading.
    report::ReportInput input;
    const auto start = std::chrono::steady_clock::now();
    if (!report::LoadReportInput(options, &input, err)) {
      std::fprintf(stderr, "%s", err.str().c_str());
      return 1;
    }
    const double read = Seconds(start);
    const auto summarising = std::chrono::steady_clock::now();
    report::Report report;
    if (!report::BuildReport(input, report::ReportSettings(), &report, err)) return 1;
    const double summarise = Seconds(summarising);
    const auto writing = std::chrono::steady_clock::now();
    if (!report::WriteReportFiles(options, input, report, err)) {
      std::fprintf(stderr, "%s", err.str().c_str());
      return 1;
    }
    const double write = Seconds(writing);
    // The whole is summed per run and gets its own median, which need not be the sum of the
    // others: reads of 1, 2, 9 s and writes of 9, 2, 1 s have medians 2 and 2, but their sums 10,
    // 4, 10 have median 10.
    const double took[4] = {read, summarise, write, read + summarise + write};
    for (int i = 0; i < 4; ++i) phases[i].push_back(took[i]);
    theta_mb = std::filesystem::file_size(options.out + "theta.csv") / 1e6;
    page_mb = std::filesystem::file_size(options.out + "index.html") / 1e6;
  }
  double median[4];
  for (int i = 0; i < 4; ++i) {
    std::sort(phases[i].begin(), phases[i].end());
    // At least one run is guaranteed above, so the middle index exists.
    median[i] = phases[i][phases[i].size() / 2];
  }
  std::printf(
      "median of %d: read %.2f s, diagnostics and coherence %.2f s, write %.2f s "
      "(theta.csv %.0f MB, index.html %.1f MB), whole report %.2f s\n",
      runs, median[0], median[1], median[2], theta_mb, page_mb, median[3]);
  // Converted before multiplying, so large sizes cannot overflow 32 bits.
  const double tokens = static_cast<double>(docs) * length;
  std::printf(
      "peak memory %.0f MB: %.1f bytes per token; a dense K x V count table alone "
      "would be %.0f MB\n",
      PeakBytes() / 1e6, PeakBytes() / tokens, static_cast<double>(topics) * words * 4 / 1e6);
  return 0;
}
