#include "corpus/readers.h"

namespace torvane {

int ReadTrainingData(Corpus*, const std::string&, const std::string&) { return 1; }
int ReadNewData(Corpus*, const std::string&, const std::string&) { return 1; }
int ReadNewDataWithRaw(Corpus*, const std::string&, const std::string&) { return 1; }

}  // namespace torvane
