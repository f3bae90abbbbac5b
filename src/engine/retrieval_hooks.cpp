// The project file's part of a retrieval's start and of its timer.
#include "engine/retrieval_control.h"

namespace kvx {

// Until projects can be written, nothing is saved and nothing keeps a retrieval from starting.
bool SaveProjectBeforeStart() { return true; }

void AutosaveProject() {}

}  // namespace kvx
