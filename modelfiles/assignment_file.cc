#include "modelfiles/model_files.h"

namespace torvane {

int LoadModel(TopicModel&, const std::string&) { return 1; }
int WriteAssignments(const std::string&, const TopicModel&) { return 1; }
int WriteInferenceAssignments(const std::string&, const TopicModel&) { return 1; }
void WriteAssignmentsTo(std::ostream&, const TopicModel&) {}
void WriteInferenceAssignmentsTo(std::ostream&, const TopicModel&) {}

}  // namespace torvane
