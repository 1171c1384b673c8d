// Checking, sizing and filling the count states of a model, shared by the set-ups of
// estimation, continued estimation and inference.
#ifndef TORVANE_ENGINE_COUNT_TABLES_H_
#define TORVANE_ENGINE_COUNT_TABLES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/count_state.h"
#include "engine/random.h"
#include "engine/topic_model.h"

namespace torvane {

inline constexpr char kNoMemoryForTables[] = "Not enough memory for the count tables!\n";

// True when ntopics can size the tables; otherwise prints a line naming the value.
bool TopicCountUsable(const TopicModel& model);

// True when the trained count tables (with or without document rows, and a sampler's K doubles
// beside them) fit in memory; otherwise prints how much they need and how much there is.
bool TrainedTablesFit(const TopicModel& model, DocumentRows rows = DocumentRows::kDense);

// The same for the inference count tables of `new_docs` documents over `new_words` local words.
bool InferenceTablesFit(const TopicModel& model, int32_t new_docs, int32_t new_words,
                        DocumentRows rows = DocumentRows::kDense);

// Checks the training corpus a reader handed over against ndocs and nwords before its ids
// index the tables; false after one line naming the first document that does not fit.
bool TrainingCorpusUsable(const TopicModel& model);

// Checks the new corpus a reader handed over (new_ndocs documents over new_nwords local words,
// each mapped to a trained word of the model); false after one line naming what does not fit.
bool NewCorpusUsable(const TopicModel& model);

// Counts the loaded assignments into the freshly sized trained state (with or without document
// rows). 0 on success; 1 after one line naming the document when train_corpus or the
// assignments do not match ndocs, nwords and ntopics (a missing document, a row of another
// length, an id or topic out of range); the tables are then not to be used. Throws as
// CountState::Size.
int RecountTrained(TopicModel& model, DocumentRows rows = DocumentRows::kDense);

// Draws a uniform initial topic for every token of docs[0 .. ndocs - 1] into the assignments of
// `state` and counts it into its tables (sized, all 0, word rows indexed by the documents'
// ids; document rows counted when it keeps them): one 15-bit draw per token, documents in order and
// tokens in order, so a fixed seed gives the same initial state. Throws std::bad_alloc when the
// rows do not fit.
void DrawInitialTopics(const std::vector<std::unique_ptr<CorpusDocument>>& docs, int32_t ndocs,
                       int32_t topic_count, RandomSource& random, CountState& state);

}  // namespace torvane

#endif  // TORVANE_ENGINE_COUNT_TABLES_H_
