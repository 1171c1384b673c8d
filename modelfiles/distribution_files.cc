#include "modelfiles/model_files.h"

namespace torvane {

int WriteTheta(const std::string&, const TopicModel&) { return 1; }
int WritePhi(const std::string&, const TopicModel&) { return 1; }
int WriteInferenceTheta(const std::string&, const TopicModel&) { return 1; }
int WriteInferencePhi(const std::string&, const TopicModel&) { return 1; }
void WriteThetaTo(std::ostream&, const TopicModel&) {}
void WritePhiTo(std::ostream&, const TopicModel&) {}
void WriteInferenceThetaTo(std::ostream&, const TopicModel&) {}
void WriteInferencePhiTo(std::ostream&, const TopicModel&) {}

}  // namespace torvane
