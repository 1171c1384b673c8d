// What a run is told to do, as the command line (or the dialog) gives it, apart from the state
// the run builds. The member initialisers below are the one table of defaults; a setting that
// depends on the task (alpha, the number of iterations of an inference) says so beside it.
#ifndef TORVANE_RUN_SETTINGS_H_
#define TORVANE_RUN_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "engine/sampler.h"

namespace torvane {

// The run's task; the command line's task flag chooses it.
enum TaskMode : int32_t {
  kTaskNone = 0,
  kTaskEstimate = 1,  // "-est"
  kTaskContinue = 2,  // "-estc"
  kTaskInfer = 3,     // "-inf"
};

struct Settings {
  int32_t task = kTaskNone;
  std::string dir = "./";  // the model folder; every path is dir + file name
  std::string dfile = "trndocs.dat";
  std::string model_name = "model-final";

  // The priors and the number of topics of a new model (-est); -estc and -inf take the saved
  // model's. alpha is kAlphaTimesTopics / ntopics unless given.
  int32_t ntopics = 100;
  double alpha = 0.5;
  double beta = 0.1;

  int32_t niters = 2000;   // -inf: kInferenceIterations unless given
  int32_t savestep = 200;  // 0 or less: no intermediate saves
  int32_t twords = 0;      // 0 or less: no top-words file
  int32_t withrawdata = 0;

  // Extensions of the command line (never given by the dialog): the seed of every set-up's
  // generator instead of the clock ("-seed"), the sampler and its threads ("-sampler",
  // "-nthreads"), and the interval of the log-likelihood line ("-llstep"; 0 prints none).
  std::optional<uint32_t> seed;
  SamplerSettings sampler;
  int32_t llstep = 0;
  // Learned priors ("-optimize N", "-burnin B"; -est and -estc): after iteration B, every N
  // iterations, alpha (one value per topic) and beta are refitted to the counts. N = 0 keeps
  // the priors fixed.
  int32_t optimize = 0;
  int32_t burnin = 200;
};

inline constexpr double kAlphaTimesTopics = 50.0;
inline constexpr int32_t kInferenceIterations = 20;

}  // namespace torvane

#endif  // TORVANE_RUN_SETTINGS_H_
