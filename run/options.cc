#include "run/options.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "run/option_warnings.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

// The command line's values as the scan gathers them. Each starts out as "not given". The
// priors count as given from 0 up and the integers from 1 up, so a value of 0 (a prior below
// 0), or text that is no number, leaves the setting at its default.
struct ScannedOptions {
  int32_t task = kTaskNone;
  double alpha = -1.0;
  double beta = -1.0;
  int32_t ntopics = 0;
  int32_t niters = 0;
  int32_t savestep = 0;
  int32_t twords = 0;
  int32_t withrawdata = 0;
  std::string dir;
  std::string dfile;
  std::string model_name;
  std::optional<std::string> seed_text;  // as given; checked once the scan is over
  std::optional<uint32_t> seed;          // the checked seed_text
  // The sampler extensions, as given; checked once the scan is over like the seed.
  std::optional<std::string> sampler_text;
  std::optional<std::string> nthreads_text;
  std::optional<std::string> llstep_text;
  int32_t sampler = kSamplerDense;
  int32_t nthreads = 1;
  int32_t llstep = 0;
  // The learned priors' interval and burn-in, as given; checked like the sampler extensions.
  std::optional<std::string> optimize_text;
  std::optional<std::string> burnin_text;
  int32_t optimize = 0;
  int32_t burnin = 200;
};

// Reads a seed: one to ten decimal digits, nothing else, at most 4294967295. The prefix
// reading of the other numeric options would turn a mistyped seed into a silent 0, and a run
// that is meant to be reproducible must not start from a seed nobody chose.
std::optional<uint32_t> ParseSeed(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Reads a whole number of at most `most`: decimal digits and nothing else, for the same reason
// as the seed (a mistyped count must not quietly become another).
std::optional<int32_t> ParseCount(std::string_view text, int32_t most) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > most) return std::nullopt;
  return static_cast<int32_t>(value);
}

// One recognised entry of the command line. `apply` receives the entry after the name when
// `takes_value` is set, and an empty text otherwise. New options join by adding a row.
struct OptionRule {
  std::string_view name;
  bool takes_value;
  void (*apply)(ScannedOptions& s, std::string_view value);
};

// Numbers go through the atoi/atof prefix readers on purpose: the dialog hands over whatever
// was typed, and "12abc" has always meant 12 and "abc" 0 (not given).
using S = ScannedOptions;
using V = std::string_view;
constexpr std::array<OptionRule, 19> kOptionRules = {{
    {"-est", false, [](S& s, V) { s.task = kTaskEstimate; }},
    {"-estc", false, [](S& s, V) { s.task = kTaskContinue; }},
    {"-inf", false, [](S& s, V) { s.task = kTaskInfer; }},
    {"-dir", true, [](S& s, V v) { s.dir = v; }},
    {"-dfile", true, [](S& s, V v) { s.dfile = v; }},
    {"-model", true, [](S& s, V v) { s.model_name = v; }},
    {"-alpha", true, [](S& s, V v) { s.alpha = ParseDouble(v); }},
    {"-beta", true, [](S& s, V v) { s.beta = ParseDouble(v); }},
    {"-ntopics", true, [](S& s, V v) { s.ntopics = ParseInt(v); }},
    {"-niters", true, [](S& s, V v) { s.niters = ParseInt(v); }},
    {"-savestep", true, [](S& s, V v) { s.savestep = ParseInt(v); }},
    {"-twords", true, [](S& s, V v) { s.twords = ParseInt(v); }},
    {"-withrawdata", false, [](S& s, V) { s.withrawdata = 1; }},
    {"-seed", true, [](S& s, V v) { s.seed_text = v; }},
    {"-sampler", true, [](S& s, V v) { s.sampler_text = v; }},
    {"-nthreads", true, [](S& s, V v) { s.nthreads_text = v; }},
    {"-llstep", true, [](S& s, V v) { s.llstep_text = v; }},
    {"-optimize", true, [](S& s, V v) { s.optimize_text = v; }},
    {"-burnin", true, [](S& s, V v) { s.burnin_text = v; }},
}};

// The names and value shapes of kOptionRules, for the warnings about a command line.
std::vector<OptionShape> KnownOptions() {
  std::vector<OptionShape> shapes;
  for (const OptionRule& rule : kOptionRules) shapes.push_back({rule.name, rule.takes_value});
  return shapes;
}

const OptionRule* FindRule(std::string_view entry) {
  for (const OptionRule& rule : kOptionRules) {
    if (rule.name == entry) return &rule;
  }
  return nullptr;
}

// Visits every entry. A value is never read as an option, even when it looks like one; an
// option that needs a value but stands last is skipped, so nothing past the entries is read.
void Scan(std::span<const std::string> argv, ScannedOptions& scanned) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const OptionRule* rule = FindRule(argv[i]);
    if (rule == nullptr) continue;
    if (!rule->takes_value) {
      rule->apply(scanned, {});
    } else if (i + 1 < argv.size()) {
      ++i;
      rule->apply(scanned, argv[i]);
    }
  }
}

// Sets `seed` from `seed_text` when one was given; false after the message of a seed that is
// no whole number in range.
bool CheckSeed(ScannedOptions& s) {
  if (!s.seed_text) return true;
  s.seed = ParseSeed(*s.seed_text);
  if (s.seed) return true;
  Emit("Invalid seed \"" + *s.seed_text + "\": give a whole number from 0 to 4294967295!\n");
  return false;
}

// More threads than this would cost more in rounds than they bring.
constexpr int32_t kMostThreads = 256;

// Sets sampler, nthreads and llstep from their texts when given; false after the message of
// the first value that is not one of theirs.
bool CheckSamplerOptions(ScannedOptions& s) {
  if (s.sampler_text) {
    const std::optional<int32_t> kind = SamplerKindNamed(*s.sampler_text);
    if (!kind) {
      Emit("Invalid sampler \"" + *s.sampler_text + "\": give " + SamplerNamesText() + "!\n");
      return false;
    }
    s.sampler = *kind;
  }
  if (s.nthreads_text) {
    std::optional<int32_t> value = ParseCount(*s.nthreads_text, kMostThreads);
    if (!value || *value < 1) {
      Emit("Invalid number of threads \"" + *s.nthreads_text +
           "\": give a whole number from 1 to " + IntText(kMostThreads) + "!\n");
      return false;
    }
    s.nthreads = *value;
  }
  if (s.llstep_text) {
    std::optional<int32_t> value = ParseCount(*s.llstep_text, INT32_MAX);
    if (!value) {
      Emit("Invalid log-likelihood step \"" + *s.llstep_text +
           "\": give a whole number from 0 to 2147483647!\n");
      return false;
    }
    s.llstep = *value;
  }
  if (s.optimize_text) {
    std::optional<int32_t> value = ParseCount(*s.optimize_text, INT32_MAX);
    if (!value) {
      Emit("Invalid optimize interval \"" + *s.optimize_text +
           "\": give a whole number from 0 to 2147483647!\n");
      return false;
    }
    s.optimize = *value;
  }
  if (s.burnin_text) {
    std::optional<int32_t> value = ParseCount(*s.burnin_text, INT32_MAX);
    if (!value) {
      Emit("Invalid burn-in \"" + *s.burnin_text +
           "\": give a whole number from 0 to 2147483647!\n");
      return false;
    }
    s.burnin = *value;
  }
  return true;
}

void ApplySamplerOptions(const ScannedOptions& s, Settings& settings) {
  settings.sampler.kind = s.sampler;
  settings.sampler.threads = s.nthreads;
  settings.llstep = s.llstep;
  settings.optimize = s.optimize;
  settings.burnin = s.burnin;
}

void EndWithSlash(std::string& dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
}

void ApplyRunLength(const ScannedOptions& s, Settings& settings) {
  if (s.niters > 0) settings.niters = s.niters;
  if (s.savestep > 0) settings.savestep = s.savestep;
  if (s.twords > 0) settings.twords = s.twords;
}

constexpr std::string_view kNoTaskMessage =
    "Please specify the task you would like to perform (-est/-estc/-inf)!\n";

int ConfigureEstimation(ScannedOptions& s, Settings& settings) {
  if (s.dfile.empty()) {
    Emit("Please specify the input data file for model estimation!\n");
    return 1;
  }
  settings.task = kTaskEstimate;
  if (s.ntopics > 0) settings.ntopics = s.ntopics;
  settings.alpha = s.alpha >= 0 ? s.alpha : kAlphaTimesTopics / settings.ntopics;
  if (s.beta >= 0) settings.beta = s.beta;
  ApplyRunLength(s, settings);
  if (s.seed) settings.seed = s.seed;
  ApplySamplerOptions(s, settings);

  // Only "/" separates: the data file's own directory wins over -dir.
  size_t slash = s.dfile.rfind('/');
  if (slash == std::string::npos) {
    settings.dfile = s.dfile;
    if (s.dir.empty()) {
      settings.dir = "./";
    } else {
      EndWithSlash(s.dir);
      settings.dir = s.dir;
    }
    return 0;
  }
  settings.dir = s.dfile.substr(0, slash + 1);
  settings.dfile = s.dfile.substr(slash + 1);
  Emit("dir = " + settings.dir + "\n");
  Emit("dfile = " + settings.dfile + "\n");
  return 0;
}

int ConfigureContinuation(ScannedOptions& s, Settings& settings) {
  if (s.dir.empty()) {
    Emit("Please specify model directory!\n");
    return 1;
  }
  if (s.model_name.empty()) {
    Emit("Please specify model name upon that you want to continue estimating!\n");
    return 1;
  }
  settings.task = kTaskContinue;
  EndWithSlash(s.dir);
  settings.dir = s.dir;
  settings.model_name = s.model_name;
  ApplyRunLength(s, settings);
  if (s.seed) settings.seed = s.seed;
  ApplySamplerOptions(s, settings);
  return 0;
}

int ConfigureInference(ScannedOptions& s, Settings& settings) {
  // The doubled "please" is the message users have always seen; it stays.
  if (s.dir.empty()) {
    Emit("Please specify model directory please!\n");
    return 1;
  }
  if (s.model_name.empty()) {
    Emit("Please specify model name for inference!\n");
    return 1;
  }
  if (s.dfile.empty()) {
    Emit("Please specify the new data file for inference!\n");
    return 1;
  }
  settings.task = kTaskInfer;
  EndWithSlash(s.dir);
  settings.dir = s.dir;
  settings.model_name = s.model_name;
  settings.dfile = s.dfile;
  settings.niters = s.niters > 0 ? s.niters : kInferenceIterations;
  if (s.twords > 0) settings.twords = s.twords;
  if (s.withrawdata > 0) settings.withrawdata = 1;
  if (s.seed) settings.seed = s.seed;
  ApplySamplerOptions(s, settings);
  return 0;
}

}  // namespace

int ParseOptions(std::span<const std::string> argv, Settings& settings) {
  if (argv.empty()) {
    Emit(kNoTaskMessage);
    return 1;
  }
  WarnAboutOptions(argv, KnownOptions());
  ScannedOptions scanned;
  Scan(argv, scanned);
  if (!CheckSeed(scanned) || !CheckSamplerOptions(scanned)) return 1;
  switch (scanned.task) {
    case kTaskEstimate:
      return ConfigureEstimation(scanned, settings);
    case kTaskContinue:
      return ConfigureContinuation(scanned, settings);
    case kTaskInfer:
      return ConfigureInference(scanned, settings);
    default:
      Emit(kNoTaskMessage);
      return 1;
  }
}

}  // namespace torvane
