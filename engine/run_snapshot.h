// A look at a run in progress, for a watcher such as the dialog: how well the model explains its
// text so far and what each topic has become. Taking one only reads the count tables: it draws
// nothing from the generator, writes no file and prints nothing, so a watched run's files and
// lines are those of an unwatched one.
#ifndef TORVANE_ENGINE_RUN_SNAPSHOT_H_
#define TORVANE_ENGINE_RUN_SNAPSHOT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/topic_model.h"

namespace torvane {

struct RunSnapshot {
  int32_t iteration = 0;  // the iteration just completed, numbered as in the progress lines
  bool inference = false;
  // Log-likelihood per token: of the training corpus (estimation) or held out over the new
  // documents (inference). Empty without tokens.
  std::optional<double> log_likelihood;
  // K entries: the tokens in each topic; for inference, the new documents' tokens.
  std::vector<int64_t> topic_tokens;
  // K rows: the ids of each topic's most frequent words in the trained counts, most tokens first
  // (ties by lower id), at most the number asked for.
  std::vector<std::vector<int32_t>> top_words;
  double seconds = 0.0;  // what taking it cost, so a watcher can pace its requests
};

// The snapshot of a set-up model between two iterations, of its training corpus or (with
// `inference`) of its new documents, with up to `words_per_topic` words per topic. The count
// state it reads must be current (Sampler::SyncTables).
RunSnapshot TakeRunSnapshot(const TopicModel& model, bool inference, int32_t iteration,
                            int32_t words_per_topic);

}  // namespace torvane

#endif  // TORVANE_ENGINE_RUN_SNAPSHOT_H_
