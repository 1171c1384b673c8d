// torvane-gencorpus: writes a data file drawn from a known LDA model (tools/synthetic_corpus.h).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/synthetic_corpus.h"

namespace {

constexpr char kUsage[] =
    "Usage: torvane-gencorpus --out FILE [options]\n"
    "Writes a corpus data file drawn from a known LDA model: K topics, each a Zipf distribution\n"
    "over its own words plus a shared Zipf background, document mixtures from Dirichlet(alpha).\n"
    "The same options and seed always give the same file.\n"
    "\n"
    "  --out FILE      the data file to write (required)\n"
    "  --docs N        number of documents (default 25000)\n"
    "  --tokens N      total number of tokens (default 5000000)\n"
    "  --vocab N       vocabulary size V (default 50000)\n"
    "  --topics N      number of topics K (default 50)\n"
    "  --alpha X       Dirichlet prior of the document mixtures (default 0.1)\n"
    "  --topic-alpha X,Y,...  one prior value per topic (an asymmetric alpha) in place of --alpha\n"
    "  --zipf X        Zipf exponent of the word distributions (default 1.0)\n"
    "  --shared X      weight of the shared background in every topic (default 0.1)\n"
    "  --seed N        seed of the generator (default 1)\n"
    "  --truth FILE    also write each topic's true top words: topic<TAB>word<TAB>probability\n"
    "  --truth-words N words per topic in the truth file (default 20)\n";

// Succeeds when the number spans the whole text: "12x" stops at the x and fails, as do a leading
// space, a leading plus sign and a value out of range for T. On those failures `value` keeps what
// it held. For a double, "inf" and "nan" do parse; CheckOptions turns them away later.
template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && ptr == end && !text.empty();
}

// Comma-separated numbers, each read whole.
bool ParseList(std::string_view text, std::vector<double>& values) {
  // Clearing first makes a repeated option replace the earlier list instead of extending it.
  values.clear();
  for (;;) {
    const size_t comma = text.find(',');
    double value = 0.0;
    // With no comma left, substr(0, npos) is the rest of the text. "0.1,0.2" thus gives two
    // values, while "0.1," fails on the empty piece after the comma.
    if (!ParseWhole(text.substr(0, comma), value)) return false;
    values.push_back(value);
    if (comma == std::string_view::npos) return true;
    text = text.substr(comma + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace synthetic = torvane::synthetic;
  synthetic::CorpusOptions options;
  std::string out_path;
  std::string truth_path;
  int32_t truth_words = 20;

  for (int i = 1; i < argc; ++i) {
    // Help is handled before a value is looked for, so it also works as the last argument.
    std::string_view flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string_view value;
    size_t equals = flag.find('=');
    // Accepts "--docs=5" as well as "--docs 5". The split is at the first equals sign, so
    // "--out=a=b" names the file "a=b".
    if (flag.starts_with("--") && equals != std::string_view::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    } else if (i + 1 < argc) {
      // Steps over the value so that the loop doesn't take it for the next option. This happens
      // before the name is checked, so an unknown option in last place is reported as needing a
      // value.
      value = argv[++i];
    } else {
      std::fprintf(stderr, "torvane-gencorpus: %s needs a value (see --help)\n", argv[i]);
      return 1;
    }
    bool ok = true;
    if (flag == "--out") {
      out_path = value;
      // An empty path, as in "--out=", is refused here as a bad value.
      ok = !out_path.empty();
    } else if (flag == "--truth") {
      truth_path = value;
      ok = !truth_path.empty();
    } else if (flag == "--docs") {
      ok = ParseWhole(value, options.docs);
    } else if (flag == "--tokens") {
      ok = ParseWhole(value, options.tokens);
    } else if (flag == "--vocab") {
      ok = ParseWhole(value, options.vocab);
    } else if (flag == "--topics") {
      ok = ParseWhole(value, options.topics);
    } else if (flag == "--alpha") {
      ok = ParseWhole(value, options.alpha);
    } else if (flag == "--topic-alpha") {
      ok = ParseList(value, options.topic_alpha);
    } else if (flag == "--zipf") {
      ok = ParseWhole(value, options.zipf);
    } else if (flag == "--shared") {
      ok = ParseWhole(value, options.shared);
    } else if (flag == "--seed") {
      ok = ParseWhole(value, options.seed);
    } else if (flag == "--truth-words") {
      // Checked on the spot because the word count isn't part of CorpusOptions and CheckOptions
      // can't see it.
      ok = ParseWhole(value, truth_words) && truth_words > 0;
    } else {
      // The view may end at an equals sign inside the argument, so the length is passed to keep
      // the value out of the message.
      std::fprintf(stderr, "torvane-gencorpus: unknown option %.*s (see --help)\n",
                   static_cast<int>(flag.size()), flag.data());
      return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "torvane-gencorpus: bad value '%.*s' for %.*s\n",
                   static_cast<int>(value.size()), value.data(), static_cast<int>(flag.size()),
                   flag.data());
      return 1;
    }
  }
  if (out_path.empty()) {
    std::fprintf(stderr, "torvane-gencorpus: --out FILE is required (see --help)\n");
    return 1;
  }
  // Runs after the whole command line is read, since limits such as topics against vocabulary
  // depend on several options in whatever order they came. Generate requires options that pass.
  if (std::string problem = synthetic::CheckOptions(options); !problem.empty()) {
    std::fprintf(stderr, "torvane-gencorpus: %s\n", problem.c_str());
    return 1;
  }

  try {
    synthetic::Corpus corpus = synthetic::Generate(options);
    if (!synthetic::WriteDataFile(corpus, out_path)) {
      std::fprintf(stderr, "torvane-gencorpus: cannot write %s\n", out_path.c_str());
      return 1;
    }
    // The data file is already in place at this point, so a failure here exits with 1 but leaves
    // that file written.
    if (!truth_path.empty() && !synthetic::WriteTruthFile(corpus, truth_words, truth_path)) {
      std::fprintf(stderr, "torvane-gencorpus: cannot write %s\n", truth_path.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "torvane-gencorpus: not enough memory for this corpus\n");
    return 1;
  }
  // The summary goes to stdout and errors to stderr. The casts match the integer widths that %lld
  // and %llu expect.
  std::printf("%s: %d documents, %lld tokens, %d topics over %d words (seed %llu)\n",
              out_path.c_str(), options.docs, static_cast<long long>(options.tokens),
              options.topics, options.vocab, static_cast<unsigned long long>(options.seed));
  return 0;
}
