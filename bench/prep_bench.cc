// Throughput of torvane-prep on generated English and Chinese text, on one thread and on every
// core, against the floor the disk and memory give: a loop that only reads the same files and
// splits them on white space. The text is written to a scratch folder and removed at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "prep/prep.h"

namespace {

// Measures how fast torvane-prep works through raw text, next to a loop that only reads and splits
// the same files. For each language a Generator builds a weighted word list, and WriteEnglish or
// WriteChinese draws from it into files of about 1 MB that serve all the timed runs. ReadAndSplit
// and Prepare take turns on those files, first on one thread and then on the --threads count, and
// Median condenses their times into one row each. A failed preparation ends the program, so a
// printed row rests on successful runs.
constexpr char kUsage[] =
    "Usage: prep_bench [--mb N] [--runs N] [--threads N] [--lang en|zh|both] [--dir DIR]\n"
    "Generates N MB (default 200) of English and of Chinese text as files of about 1 MB, then\n"
    "prints MB/s and tokens/s of torvane-prep and of a read-and-split floor, on 1 thread and on\n"
    "--threads (default: every core); the median of --runs runs (default 3). With --dir the\n"
    "text is written to (and left in) DIR/en and DIR/zh.\n";

// Common English words, most frequent first, then a long tail of made-up ones: a Zipf law over
// both gives text with the stop words, capitals and punctuation of prose.
const char* const kEnglish[] = {
    "the",    "of",      "and",     "to",      "in",      "a",      "is",        "that",
    "for",    "it",      "as",      "was",     "with",    "be",     "by",        "on",
    "not",    "he",      "this",    "are",     "or",      "his",    "from",      "at",
    "which",  "but",     "have",    "an",      "had",     "they",   "you",       "were",
    "their",  "one",     "all",     "we",      "can",     "her",    "has",       "there",
    "been",   "if",      "more",    "when",    "will",    "would",  "who",       "so",
    "no",     "time",    "people",  "year",    "river",   "city",   "water",     "government",
    "school", "market",  "country", "history", "music",   "system", "language",  "family",
    "church", "village", "station", "company", "island",  "war",    "world",     "house",
    "street", "book",    "story",   "light",   "morning", "summer", "children",  "don't",
    "it's",   "Europe",  "London",  "1990s",   "3.5",     "e-mail", "well-known"};
// Word parts for the English tail. Build draws indices 0 to 19 into this table, so its 20 entries
// and that range must change together.
const char* const kSyllables[] = {"ka",  "ro",  "mi", "ten",  "sa", "lor", "ve",
                                  "qui", "dan", "el", "tho",  "ri", "an",  "mus",
                                  "po",  "ler", "gi", "ston", "u",  "bra"};

// Common Chinese words: function words first, then content words the dictionary knows.
const char* const kChinese[] = {
    "的",   "是",   "在",   "了",   "和",   "有",   "我们", "这个", "他们", "不",   "也",
    "就",   "都",   "人",   "中国", "北京", "上海", "经济", "发展", "社会", "文化", "历史",
    "学生", "学校", "大学", "老师", "政府", "城市", "农村", "工作", "问题", "研究", "技术",
    "科学", "国家", "世界", "时间", "今天", "明天", "朋友", "家庭", "孩子", "音乐", "电影",
    "语言", "自然", "环境", "公司", "市场", "企业", "银行", "医院", "医生", "铁路", "火车",
    "飞机", "河流", "山区", "天气", "春天", "夏天", "秋天", "冬天", "学习", "生活", "参加",
    "开始", "认为", "知道", "需要", "进行", "提高", "建设", "管理", "重要", "美丽", "快乐",
    "简单", "复杂", "传统", "现代", "国际", "地方", "人民", "关系", "方法"};

// Characters for the Chinese tail: pairs of them the dictionary mostly cuts into known words.
const char kHanCharacters[] =
    "人大中国上下天地山水电花学生工作文化新书车马明白海风月日年手口心长高";

// Draws words with a falling, Zipf-like frequency. The two lists run in parallel: cumulative[i] is
// the summed weight of words 0 to i. Build has to run once on a fresh object before Draw, as it
// replaces words but appends to cumulative.
struct Generator {
  // One fixed-seed stream feeds the made-up words, the draws and the sentence shapes, so an added
  // draw changes all the text after it.
  std::mt19937_64 random{20261225};
  std::vector<std::string> words;
  std::vector<double> cumulative;

  // Base words keep their order and so get the top ranks; the tail follows, each word two Chinese
  // characters or two to four syllables long. Duplicates are not removed: a word made twice holds
  // two ranks.
  void Build(std::vector<std::string> base, int tail, bool han) {
    words = std::move(base);
    // Each character takes three bytes in UTF-8 and the - 1 drops the closing zero byte, so this
    // is the number of characters. A character of another width would make later cuts fall inside
    // characters.
    const int han_count = static_cast<int>(sizeof kHanCharacters - 1) / 3;
    std::uniform_int_distribution<int> syllable(0, 19), count(2, 4), character(0, han_count - 1);
    for (int i = 0; i < tail; ++i) {
      std::string word;
      for (int n = han ? 2 : count(random); n > 0; --n) {
        if (han) {
          word.append(kHanCharacters + 3 * character(random), 3);
        } else {
          word += kSyllables[syllable(random)];
        }
      }
      words.push_back(word);
    }
    double total = 0;
    for (size_t rank = 0; rank < words.size(); ++rank) {
      // With ranks counted from 0, the first two weights are about 0.48 and 0.32, so the running
      // totals begin 0.48, 0.80.
      total += 1.0 / std::pow(static_cast<double>(rank) + 2.0, 1.05);
      cumulative.push_back(total);
    }
  }
  const std::string& Draw() {
    // The first running total not below u marks the word: with totals 0.48 and 0.80, u = 0.6 gives
    // the second. u does not pass the last total, so the search finds an entry once Build has run.
    const double u = std::uniform_real_distribution<double>(0, cumulative.back())(random);
    return words[std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin()];
  }
};

// Adds whole sentences of 6 to 20 words until the text reaches the wanted size, so a file may run
// over by part of a sentence. The generator comes by reference to carry its stream on from file to
// file; a copy would write the same text each time.
void WriteEnglish(Generator& g, const std::string& path, size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    const int length = 6 + static_cast<int>(g.random() % 15);
    for (int i = 0; i < length; ++i) {
      std::string word = g.Draw();
      // Subtracting 32 turns 'a' (97) into 'A' (65); the range test keeps words such as 1990s or
      // Europe as they are. The word is a copy, so the list keeps its spelling.
      if (i == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
      text += word;
      text += (i + 1 == length) ? ". " : (g.random() % 9 == 0 ? ", " : " ");
    }
    if (g.random() % 6 == 0) text += "\n";
  }
  std::ofstream(path, std::ios::binary) << text;
}

// Joins 5 to 16 words with no space between them, so word boundaries are left for the preparation
// to find. The only white space is the line break after about one clause in eight.
void WriteChinese(Generator& g, const std::string& path, size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    const int length = 5 + static_cast<int>(g.random() % 12);
    for (int i = 0; i < length; ++i) text += g.Draw();
    text += g.random() % 3 == 0 ? "。" : "，";
    if (g.random() % 8 == 0) text += "\n";
  }
  std::ofstream(path, std::ios::binary) << text;
}

// The floor: read every file whole and count its white-space separated tokens.
int64_t ReadAndSplit(const std::vector<std::string>& files, int threads) {
  // Sized before the threads start. Each thread adds only to its own tokens[t], so no lock is
  // needed, and the sums are read after the joins.
  std::vector<int64_t> tokens(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::string buffer;
      // Files are dealt out in strides: with 3 threads and 8 files, thread 0 reads files 0, 3 and
      // 6, and thread 2 reads 2 and 5. A thread numbered past the last file does nothing.
      for (size_t f = t; f < files.size(); f += threads) {
        std::ifstream in(files[f], std::ios::binary);
        buffer.resize(std::filesystem::file_size(files[f]));
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        bool in_token = false;
        for (char c : buffer) {
          const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
          // Counts a token at its first byte. A line of the Chinese text holds no spaces and so
          // counts as one token, which is why this count cannot be compared with the preparation's
          // there.
          tokens[t] += !space && !in_token;
          in_token = !space;
        }
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  int64_t total = 0;
  for (int64_t n : tokens) total += n;
  return total;
}

// Runs a preparation; returns the tokens its summary counted.
int64_t Prepare(const std::string& folder, const std::string& output, int threads) {
  torvane::prep::PrepOptions options;
  options.inputs = {folder};
  options.output = output;
  options.threads = threads;
  options.show_progress = false;
  options.max_df = 1.0;  // the generated text's commonest words are in every file
  // Both streams stay in memory, so terminal output does not enter the timing.
  std::ostringstream out, err;
  if (torvane::prep::RunPrep(options, out, err) != torvane::prep::kExitOk) {
    std::fprintf(stderr, "torvane-prep failed: %s\n", err.str().c_str());
    std::exit(1);
  }
  const std::string summary = out.str();
  const size_t at = summary.find("Tokens: ");
  // Skips the 8 characters of the label; stoll stops at the first non-digit. A summary without the
  // label gives 0.
  return at == std::string::npos ? 0 : std::stoll(summary.substr(at + 8));
}

// Sorts a copy, leaving the caller's order alone. The list must not be empty; an even count gives
// the upper of the two middle values, 3 for 1, 2, 3, 4.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvane;
  bench::Flags flags;
  if (!flags.Parse(argc, argv) || !flags.OnlyKnown({"mb", "runs", "threads", "lang", "dir"}))
    return 2;
  if (flags.help()) {
    std::printf("%s", kUsage);
    return 0;
  }
  const int megabytes = std::max(1, flags.Get("mb", 200));
  const int runs = std::max(1, flags.Get("runs", 3));
  // hardware_concurrency may return 0 when the count is unknown; max turns that into 1.
  const int cores =
      std::max(1, flags.Get("threads", static_cast<int>(std::thread::hardware_concurrency())));
  const std::string lang = flags.GetString("lang", "both");

  bench::ScratchFolder scratch;
  std::string root = flags.GetString("dir", "");
  root = root.empty() ? scratch.path() : root + "/";
  for (const std::string name : {"en", "zh"}) {
    if (lang != "both" && lang != name) continue;
    const std::string folder = root + name;
    std::filesystem::create_directories(folder);
    // A new generator for each language, so its text is the same whether --lang picks one or both.
    Generator generator;
    generator.Build(name == "en"
                        ? std::vector<std::string>(std::begin(kEnglish), std::end(kEnglish))
                        : std::vector<std::string>(std::begin(kChinese), std::end(kChinese)),
                    name == "en" ? 60000 : 1500, name == "zh");
    std::vector<std::string> files;
    for (int f = 0; f < megabytes; ++f) {
      char file[32];
      std::snprintf(file, sizeof file, "/%04d.txt", f);
      files.push_back(folder + file);
      if (name == "en") {
        WriteEnglish(generator, files.back(), 1000000);
      } else {
        WriteChinese(generator, files.back(), 1000000);
      }
    }
    double total_bytes = 0;
    for (const std::string& file : files)
      total_bytes += static_cast<double>(std::filesystem::file_size(file));
    const double mb = total_bytes / 1e6;
    std::printf("%s: %d files, %.1f MB\n", name.c_str(), megabytes, mb);
    std::printf("  %-28s %8s %10s %12s\n", "", "seconds", "MB/s", "Mtokens/s");
    for (int threads : {1, cores}) {
      std::vector<double> floor_seconds, prep_seconds;
      int64_t floor_tokens = 0, prep_tokens = 0;
      for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        floor_tokens = ReadAndSplit(files, threads);
        floor_seconds.push_back(bench::SecondsSince(start));
        start = std::chrono::steady_clock::now();
        // The output goes beside the text folder, not into it, so the next run does not take it as
        // input.
        prep_tokens = Prepare(folder, scratch.path() + name + ".dat", threads);
        prep_seconds.push_back(bench::SecondsSince(start));
      }
      const double fs = Median(floor_seconds), ps = Median(prep_seconds);
      char label[64];
      std::snprintf(label, sizeof label, "read+split, %d thread%s", threads,
                    threads == 1 ? "" : "s");
      // The token count is the last run's, the time the median. 200 MB in 4 s prints as 50.0 MB/s.
      std::printf("  %-28s %8.2f %10.1f %12.2f\n", label, fs, mb / fs,
                  static_cast<double>(floor_tokens) / fs / 1e6);
      std::snprintf(label, sizeof label, "torvane-prep, %d thread%s", threads,
                    threads == 1 ? "" : "s");
      std::printf("  %-28s %8.2f %10.1f %12.2f\n", label, ps, mb / ps,
                  static_cast<double>(prep_tokens) / ps / 1e6);
      std::fflush(stdout);
      // With one core the second pass would repeat the first.
      if (cores == 1) break;
    }
  }
  return 0;
}
