// What the benchmark programs share: their command-line flags, a scratch folder, and the
// generated corpus they measure on.
#ifndef TORVANE_BENCH_BENCH_SUPPORT_H_
#define TORVANE_BENCH_BENCH_SUPPORT_H_

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/synthetic_corpus.h"

namespace torvane::bench {

// "--name value" or "--name=value" pairs; Get* fall back to a default when a flag is absent.
class Flags {
 public:
  // False, after a message, for a stray argument or a flag without a value. "-h"/"--help"
  // sets help().
  bool Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (arg == "-h" || arg == "--help") {
        help_ = true;
        continue;
      }
      if (!arg.starts_with("--")) {
        std::fprintf(stderr, "unexpected argument %s (see --help)\n", argv[i]);
        return false;
      }
      size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        values_[std::string(arg.substr(2, equals - 2))] = std::string(arg.substr(equals + 1));
      } else if (i + 1 < argc) {
        values_[std::string(arg.substr(2))] = argv[++i];
      } else {
        std::fprintf(stderr, "%s needs a value (see --help)\n", argv[i]);
        return false;
      }
    }
    return true;
  }

  bool help() const { return help_; }

  // False, after a message, when a flag was given that `known` does not list.
  bool OnlyKnown(const std::vector<std::string>& known) const {
    for (const auto& [name, value] : values_) {
      bool found = false;
      for (const std::string& k : known) found = found || k == name;
      if (!found) {
        std::fprintf(stderr, "unknown flag --%s (see --help)\n", name.c_str());
        return false;
      }
    }
    return true;
  }

  // The flag's value as a T; exits with a message when it is not one.
  template <typename T>
  T Get(const std::string& name, T fallback) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    T value{};
    const std::string& text = it->second;
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || ptr != text.data() + text.size() || text.empty()) {
      std::fprintf(stderr, "bad value '%s' for --%s\n", text.c_str(), name.c_str());
      std::exit(2);
    }
    return value;
  }

  std::string GetString(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }

  // A comma-separated list of positive integers.
  std::vector<int32_t> GetList(const std::string& name, std::vector<int32_t> fallback) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    std::vector<int32_t> list;
    std::string_view rest = it->second;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      int32_t value = 0;
      auto [ptr, error] = std::from_chars(item.data(), item.data() + item.size(), value);
      if (error != std::errc() || ptr != item.data() + item.size() || value <= 0) {
        std::fprintf(stderr, "bad list '%s' for --%s\n", it->second.c_str(), name.c_str());
        std::exit(2);
      }
      list.push_back(value);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return list;
  }

 private:
  std::map<std::string, std::string> values_;
  bool help_ = false;
};

inline constexpr char kCorpusFlagsHelp[] =
    "  --docs N     documents of the generated corpus (default 25000)\n"
    "  --tokens N   tokens of the generated corpus (default 5000000)\n"
    "  --vocab N    vocabulary of the generated corpus (default 50000)\n"
    "  --topics N   true topics of the generated corpus (default 50)\n"
    "  --seed N     seed of the generated corpus (default 1)\n";

inline const std::vector<std::string> kCorpusFlags = {"docs", "tokens", "vocab", "topics", "seed"};

// The corpus options the flags ask for; exits with a message when they cannot be generated.
inline synthetic::CorpusOptions CorpusOptionsFrom(const Flags& flags) {
  synthetic::CorpusOptions options;
  options.docs = flags.Get("docs", options.docs);
  options.tokens = flags.Get("tokens", options.tokens);
  options.vocab = flags.Get("vocab", options.vocab);
  options.topics = flags.Get("topics", options.topics);
  options.seed = flags.Get("seed", options.seed);
  if (std::string problem = synthetic::CheckOptions(options); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::exit(2);
  }
  return options;
}

// A fresh folder under the system's temporary directory, removed with its content at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern + "/";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }  // ends in "/"

 private:
  std::string path_;
};

// Generates the corpus into `path` and reports it; exits when it cannot be written.
inline void WriteCorpus(const synthetic::CorpusOptions& options, const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  synthetic::Corpus corpus = synthetic::Generate(options);
  if (!synthetic::WriteDataFile(corpus, path)) {
    std::fprintf(stderr, "cannot write the corpus to %s\n", path.c_str());
    std::exit(1);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code error;
  auto bytes = std::filesystem::file_size(path, error);
  std::printf(
      "corpus: %d documents, %lld tokens, %d-word vocabulary, %d true topics, seed %llu: "
      "%.1f MB, generated in %.1f s\n",
      options.docs, static_cast<long long>(options.tokens), options.vocab, options.topics,
      static_cast<unsigned long long>(options.seed), error ? 0.0 : static_cast<double>(bytes) / 1e6,
      seconds);
}

// True when both files can be read and hold the same bytes.
inline bool FilesEqual(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb &&
           std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace torvane::bench

#endif  // TORVANE_BENCH_BENCH_SUPPORT_H_
