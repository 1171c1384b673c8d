// What the results view shows of a finished run, read from the model and the files beside it.
// Toolkit-free.
#ifndef TORVANE_APP_RUN_RESULTS_H_
#define TORVANE_APP_RUN_RESULTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "corpus/word_map_file.h"
#include "engine/topic_model.h"

// The word map at `path` as id to word; empty when it cannot be read. Prints nothing.
torvane::IdMap ReadWordsOfIds(const std::string& path);

// The document names torvane-prep writes beside a data file (FILE.names beside FILE.dat, or
// DATA.names beside any other DATA): line i names document i. At most `count` names are read,
// each cut to a readable length; empty when there is no such file.
std::vector<std::string> ReadDocumentNames(const std::string& data_path, int32_t count);

struct TopicWeight {
  int32_t topic;
  double weight;  // the document's theta entry: (n_mk + alpha) / (n_m + K alpha)
};

// The `limit` heaviest topics of new document m of an inference run, heaviest first (ties by
// the lower topic).
std::vector<TopicWeight> TopTopicsOfNewDocument(const torvane::TopicModel& model, int32_t m,
                                                int32_t limit);

#endif  // TORVANE_APP_RUN_RESULTS_H_
