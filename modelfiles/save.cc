#include "modelfiles/model_files.h"

namespace torvane {

int SaveModel(TopicModel&, const std::string&) { return 1; }
int SaveInferenceModel(TopicModel&, const std::string&) { return 1; }

}  // namespace torvane
