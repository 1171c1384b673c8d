#include "modelfiles/model_files.h"

namespace torvane {

int ReadParamsFile(const std::string&, TopicModel&) { return 1; }
void ReadParamsFrom(std::istream&, TopicModel&) {}
int WriteParams(const std::string&, const TopicModel&) { return 1; }
int WriteInferenceParams(const std::string&, const TopicModel&) { return 1; }
void WriteParamsTo(std::ostream&, const TopicModel&) {}
void WriteInferenceParamsTo(std::ostream&, const TopicModel&) {}

}  // namespace torvane
