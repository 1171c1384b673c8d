#include "modelfiles/model_files.h"

namespace torvane {

int WriteTopWords(const std::string&, TopicModel&) { return 1; }
int WriteInferenceTopWords(const std::string&, TopicModel&) { return 1; }
void WriteTopWordsTo(std::ostream&, TopicModel&) {}
void WriteInferenceTopWordsTo(std::ostream&, TopicModel&) {}
void SortWordProbabilities(std::vector<WordProbability>&, int32_t, int32_t) {}
void RankTopWordProbabilities(std::vector<WordProbability>&, int32_t) {}

}  // namespace torvane
